/*
 * Carries out this host's side of two transactions with a configuration host. Both first end the
 * request record; the raw configuration request then reads an acknowledgement, a buffer count and
 * the buffers, while the withdrawal reads no answer. The status member becomes 0 when an exchange
 * on the stream fails.
 */
#include "ConfigTransactions.h"

#include <cstdlib>

#include "core/NetStream.h"
#include "support/Dprintf.h"

static const char* server_name(QdConfigOutboundTx* t) {
    QdMachine* m = t->currentServer();
    return m ? m->getName().data() : "";
}

void RawConfigOutboundConfiguratorTx::do_command() {
    static const char* fn = "virtual void RawConfigOutboundConfiguratorTx::do_command()";
    const char* host = server_name(this);
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // A stream of another type gives null and so status 0, which returns before s is used below.
    status = s && s->endofrecord(TRUE) ? 1 : 0;
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", s ? s->get_fd() : -1);
    if (!status) {
        dprintfx(1, "%s: Cannot send end of record to %s.\n", fn, host);
        return;
    }
    dprintfx(0x80000, "%s: ConfigStats transaction sent.\n", fn);
    int ack = 0;
    // The stream is switched from sending to receiving before the reply is read.
    status = s->decode() && s->route(ack) ? 1 : 0;
    if (!status) {
        dprintfx(1, "%s Error receiving acknowledgement from %s.\n", fn, host);
        return;
    }
    dprintfx(0x80000, "%s: ConfigStats acknowledgement, %d, received.\n", fn, ack);
    if (ack == -1) {
        dprintfx(1, "%s Quendar on %s is not configured to use a database.\n", fn, host);
        return;
    }
    if (ack == -2) {
        dprintfx(1, "%s The master daemon on %s was unable to provide configuration statistics.\n",
                 fn, host);
        status = 0;
        return;
    }
    // Only an acknowledgement of 0 is followed by a count and buffers.
    if (ack != 0) return;
    int count = 0;
    status = s->route(count) ? 1 : 0;
    if (!status) {
        dprintfx(1, "%s: Error receiving buffer_count from %s.\n", fn, host);
        return;
    }
    dprintfx(0x80000, "%s Receiving count of raw buffers = %d from %s.\n", fn, count, host);
    // The caller decodes slots 0 to 7 by fixed number, so another count is refused before a slot
    // is touched.
    if (count != 8) {
        dprintfx(1, "%s: Received a count of %d raw buffers from %s; %d were expected.\n", fn,
                 count, host, 8);
        return;
    }
    if (buffers_->size() != 8) buffers_->resize(8);
    for (int i = 0; i < 8; i++) {
        datum& d = (*buffers_)[i];
        // Bytes from an earlier attempt are freed and the pointer cleared before the slot is
        // filled. If slot 3 fails, slots 0 to 2 keep the new buffers and 4 to 7 their old content.
        std::free(d.dptr);
        d = datum{nullptr, 0};
        status = s->route(d) ? 1 : 0;
        if (!status) {
            dprintfx(1, "%s: Error receiving raw buffer from %s.\n", fn, host);
            return;
        }
        dprintfx(0x80000, "%s: Received raw buffer from %s.\n", fn, host);
    }
}

void DeregisterHostTx::do_command() {
    static const char* fn = "virtual void DeregisterHostTx::do_command()";
    const char* host = server_name(this);
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // Success means only that the request was sent, since no acknowledgement is read.
    status = s && s->endofrecord(TRUE) ? 1 : 0;
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", s ? s->get_fd() : -1);
    if (status)
        dprintfx(0x80000, "%s: DeregisterHostTx transaction sent to %s.\n", fn, host);
    else
        dprintfx(1, "%s: Cannot send end of record to %s.\n", fn, host);
}
