#ifndef QD_COMMANDTABLE_H
#define QD_COMMANDTABLE_H

#include <vector>

#include "support/String.h"

class Machine;
class QdStream;

// The handler of one inbound transaction code: 1 when the connection may
// carry another transaction, 0 when it is to be closed.
typedef int (*CommandHandler)(QdStream& stream, Machine* sender, void* data);

struct CommandTableEntry {
    string name;
    CommandHandler handler = nullptr;
};

// The inbound transactions of a daemon, indexed by transaction code; an
// entry without a name has no handler.
class CommandTable {
  public:
    explicit CommandTable(int size) : entries_((size_t)(size > 0 ? size : 0)) {}
    int size() const { return (int)entries_.size(); }
    void set(int code, const char* name, CommandHandler handler) {
        if (code < 0 || code >= size()) return;
        entries_[(size_t)code].name = name;
        entries_[(size_t)code].handler = handler;
    }
    // NULL for a code outside the table or without a handler.
    const CommandTableEntry* lookup(int code) const {
        if (code < 0 || code >= size() || !entries_[(size_t)code].handler) return nullptr;
        return &entries_[(size_t)code];
    }
    CommandTableEntry& operator[](int code) { return entries_[(size_t)code]; }

  private:
    std::vector<CommandTableEntry> entries_;
};

#endif
