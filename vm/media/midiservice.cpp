// The MIDI service over the ALSA sequencer. The process keeps one sequencer
// connection, opened for output and non-blocking (a send never waits for the
// device); it is opened on first use, and retried on the next use while it
// cannot be opened, so a sequencer that appears later is found. The
// connection is this process's client. Destinations are the ports of other
// clients that take writes and subscriptions and are not hidden, in the
// sequencer's order of clients and ports; the system client (timer and
// announcements) is none. A message that forms one complete MIDI event is
// sent as that event, so software synthesizers understand it; any other bytes
// (a data byte first, a status byte with the wrong count of data) go out
// unchanged as a raw byte event, which the sequencer passes to a device as
// they are. alsa-lib's own diagnostics are silenced while the connection is
// opened: a machine without a sequencer is an ordinary case, reported by the
// primitive's line on standard output.
#include "midiservice.h"

#include "libraries.h"

static snd_seq_t *seq = nullptr;
static snd_midi_event_t *encoder = nullptr;

static void silentErrorHandler(const char *, int, const char *, int, const char *, ...) {}

static bool openSequencer() {
    if (seq) return true;
    lib.snd_lib_error_set_handler(silentErrorHandler);
    int status = lib.snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK);
    lib.snd_lib_error_set_handler(nullptr);
    if (status < 0) {
        seq = nullptr;
        return false;
    }
    return true;
}

// The address of destination number index, or false when there is none.
static bool findDestination(int index, int *count, snd_seq_addr_t *address) {
    *count = 0;
    if (!openSequencer()) return false;
    int self = lib.snd_seq_client_id(seq);
    // Zeroed records on the stack, of the sizes the library answers (as its
    // alloca macros make them).
    size_t clientBytes = lib.snd_seq_client_info_sizeof(), portBytes = lib.snd_seq_port_info_sizeof();
    auto *client = static_cast<snd_seq_client_info_t *>(memset(alloca(clientBytes), 0, clientBytes));
    auto *port = static_cast<snd_seq_port_info_t *>(memset(alloca(portBytes), 0, portBytes));
    lib.snd_seq_client_info_set_client(client, -1);
    const unsigned int wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    while (lib.snd_seq_query_next_client(seq, client) >= 0) {
        int id = lib.snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == self) continue;
        lib.snd_seq_port_info_set_client(port, id);
        lib.snd_seq_port_info_set_port(port, -1);
        while (lib.snd_seq_query_next_port(seq, port) >= 0) {
            unsigned int caps = lib.snd_seq_port_info_get_capability(port);
            if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            if (*count == index) {
                address->client = static_cast<unsigned char>(id);
                address->port = static_cast<unsigned char>(lib.snd_seq_port_info_get_port(port));
                return true;
            }
            (*count)++;
        }
    }
    return false;
}

int midiDestinationCount() {
    int count;
    snd_seq_addr_t unused;
    findDestination(-1, &count, &unused);
    return count;
}

bool midiCreateClient(const char *name) {
    return openSequencer() && lib.snd_seq_set_client_name(seq, name) == 0;
}

int midiCreateOutputPort(const char *name) {
    if (!seq) return -1;
    int port = lib.snd_seq_create_simple_port(seq, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    return port < 0 ? -1 : port;
}

void midiSend(int port, int destination, const uint8_t *bytes, int length) {
    int count;
    snd_seq_addr_t to;
    if (port < 0 || length < 1 || length > 3 || !findDestination(destination, &count, &to)) return;
    if (!encoder) {
        if (lib.snd_midi_event_new(16, &encoder) < 0) {
            encoder = nullptr;
            return;
        }
        lib.snd_midi_event_no_status(encoder, 1);
    }
    // One complete event from exactly all the bytes, or the bytes as they are.
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    lib.snd_midi_event_reset_encode(encoder);
    int complete = 0;
    for (int i = 0; i < length; i++) {
        complete = lib.snd_midi_event_encode_byte(encoder, bytes[i], &event);
        if (complete != 0 && i < length - 1) complete = -1;
        if (complete != 0) break;
    }
    uint8_t raw[3];
    if (complete != 1) {
        snd_seq_ev_clear(&event);
        for (int i = 0; i < length; i++) raw[i] = bytes[i];
        event.type = SND_SEQ_EVENT_SYSEX;
        snd_seq_ev_set_variable(&event, static_cast<unsigned int>(length), raw);
    }
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_dest(&event, to.client, to.port);
    snd_seq_ev_set_direct(&event);
    lib.snd_seq_event_output_direct(seq, &event);
}
