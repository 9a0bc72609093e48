#ifndef QD_COMMANDDRIVER_H
#define QD_COMMANDDRIVER_H

#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

// Runs one inbound transaction of class CMD, made for the stream and the
// sending machine: counted on the sender, filtered, run, released. 1 when it
// succeeded and the connection is still open.
template <class CMD> class CommandDriver {
  public:
    static int run(QdStream& stream, Machine* sender, CommandAnswerer answerer) {
        CMD* t = new CMD(stream, sender);
        t->get_ref(nullptr);
        dprintfx(0x200000000L, "%s: Transaction[%p] reference count incremented to %d\n",
                 __PRETTY_FUNCTION__, (void*)t, t->display_ref());
        t->setAnswerer(answerer);
        if (sender) sender->counter().incrData(2);
        if (t->commandFilter()) {
            dprintfx(0x88, 28, 1, "%1$s: Filter prevented transaction from executing.\n",
                     dprintf_command());
        } else {
            while (!t->reExecute()) {
            }
            Thread::loseControl();
        }
        int result;
        if (t->getStatus() == 0) {
            if (sender) sender->counter().incrData(3);
            result = 0;
        } else {
            NetStream* n = dynamic_cast<NetStream*>(&stream);
            result = n && n->connected() ? 1 : 0;
        }
        dprintfx(0x200000000L, "%s: Transaction[%p] reference count decremented to %d\n",
                 __PRETTY_FUNCTION__, (void*)t, t->display_ref() - 1);
        t->rel_ref(nullptr);
        return result;
    }
};

// The row of a daemon's table that serves code with transaction class CMD,
// answered by answerer, a function of the type CMD declares as its Answerer.
template <class CMD>
ServedCommand qd_served(int code, const char* name, typename CMD::Answerer answerer = nullptr) {
    return {code, name, CommandDriver<CMD>::run, reinterpret_cast<CommandAnswerer>(answerer)};
}

#endif
