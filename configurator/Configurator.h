#ifndef QD_CONFIGURATOR_H
#define QD_CONFIGURATOR_H

#include "core/Process.h"
#include "core/Socket.h"
#include "support/String.h"
#include "support/Vector.h"

class NetRecordStream;

extern const char* Configurator_cmdName;
extern const char* configuratorName;

// The configurator's process: its options, the streams towards the process
// that started it (with -r) and the three actions.
class Configurator : public QdSingleNetProcess {
  public:
    enum {
        FLAG_C = 1,
        FLAG_RAW = 2,
        FLAG_DELETE = 4,
        FLAG_REGISTER = 8,
        FLAG_CHECK = 16,
        FLAG_MASTER = 32
    };
    enum { OP_NONE = -1, OP_STOP = 1, OP_RECYCLE = 2, OP_RECONFIG = 3 };

    Configurator();
    ~Configurator() override;

    static Configurator* theConfigurator;

    void initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    void usage() override;
    const char* myName() override;
    const char* myDebugName() override { return "configurator_debug"; }
    // The configurator writes no log file of its own.
    void init_printer(int) override {}
    void exit(int code) override;

    // The actions: each returns the exit status (0, or 8 after an error).
    int refreshShm();
    int deleteShm();
    int updateShm();
    // The chosen action, by the flags.
    int run();

    // Opens the record streams on descriptors 0 and 1; the input stream.
    NetRecordStream* initStdIO();
    // Sends the raw buffers to the parent: their count, then the buffers, in
    // two records. Throws QdError*.
    void sendRawConfigBuffs(SimpleVector<datum>& buffers);

    int flags = 1;
    int masterOperation = OP_NONE;

  private:
    NetRecordStream* parent_in_ = nullptr;
    NetRecordStream* parent_out_ = nullptr;
};

#endif
