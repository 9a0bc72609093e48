#ifndef QD_COMMANDTABLE_H
#define QD_COMMANDTABLE_H

#include <initializer_list>
#include <vector>

#include "support/String.h"

class Machine;
class QdStream;

// What a daemon answers a transaction with: a function of the type that the
// transaction declares as its Answerer (JobQueryAnswerer, ...), stored with
// the transaction's entry in the daemon's table and handed to its handler.
typedef void (*CommandAnswerer)();

// The handler of one inbound transaction code, given the entry's answerer
// (NULL for none): 1 when the connection may carry another transaction, 0
// when it is to be closed.
typedef int (*CommandHandler)(QdStream& stream, Machine* sender, CommandAnswerer answerer);

struct CommandTableEntry {
    string name;
    CommandHandler handler = nullptr;
    CommandAnswerer answerer = nullptr;
};

// One row of a daemon's table of the transactions it serves.
struct ServedCommand {
    int code;
    const char* name; // in the log
    CommandHandler handler;
    CommandAnswerer answerer;
};

// The inbound transactions of a daemon, indexed by transaction code; an
// entry without a name has no handler.
class CommandTable {
  public:
    explicit CommandTable(int size) : entries_((size_t)(size > 0 ? size : 0)) {}
    int size() const { return (int)entries_.size(); }
    void set(int code, const char* name, CommandHandler handler,
             CommandAnswerer answerer = nullptr) {
        if (code < 0 || code >= size()) return;
        entries_[(size_t)code].name = name;
        entries_[(size_t)code].handler = handler;
        entries_[(size_t)code].answerer = answerer;
    }
    // Enters a daemon's table.
    void serve(std::initializer_list<ServedCommand> rows) {
        for (const ServedCommand& r : rows)
            set(r.code, r.name, r.handler, r.answerer);
    }
    void serve(const std::vector<ServedCommand>& rows) {
        for (const ServedCommand& r : rows)
            set(r.code, r.name, r.handler, r.answerer);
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
