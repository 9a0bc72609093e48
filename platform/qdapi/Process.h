#ifndef QD_PROCESS_H
#define QD_PROCESS_H

#include "String.h"

class QdConfig;
class QdError;

// The process classes. A command has one ApiProcess; the daemons have their
// own subclasses.
class NetProcess {
  public:
    virtual ~NetProcess() = default;
    const string& hostName() const { return host_name_; }

  protected:
    NetProcess();
    string host_name_;
};

class QdNetProcess : public NetProcess {
  public:
    // The process's configuration; NULL when none could be read.
    static QdConfig* theConfig;
    virtual const char* myName() { return "QdNetProcess"; }
    virtual const char* myDebugName() { return "qdnetprocess_debug"; }
    virtual const char* myDCEName() { return "QdNetProcess_DCE"; }
};

class QdSingleNetProcess : public QdNetProcess {};

// What a command asks of its process right after the configuration check: a
// negative answer ends the command silently.
class QdStartupStatus {
  public:
    virtual ~QdStartupStatus() = default;
    virtual int check() { return 0; }
};

class ApiProcess : public QdSingleNetProcess {
  public:
    static ApiProcess* theApiProcess;
    // The process object of a command, made once; reads the configuration.
    static ApiProcess* create(int);
    ~ApiProcess() override;

    QdStartupStatus* startupStatus() { return &startup_; }
    // Why the configuration could not be read, or NULL.
    QdError* configError() const { return config_error_; }

  private:
    ApiProcess();
    QdStartupStatus startup_;
    QdError* config_error_ = nullptr;
};

#endif
