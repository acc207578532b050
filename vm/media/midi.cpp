// The MIDI output primitive: one short message (2 or 3 bytes, sent as given,
// with no check of the status byte) to the first MIDI destination of the
// system, delivered at once. The output port is made on the first send that
// manages to make it and kept until the process ends; while it is missing,
// each send tries again. A system without destinations gets one line on
// standard output per send; sendMIDI itself never fails. The message goes
// out through one process-wide packet list that each send rewrites.
#include <cstdio>

#include "media.h"
#include "midiservice.h"

static int midiOutPort = -1;  // none before the first send
MidiPacketList midiPacketList;

static void ensureMIDIOpen() {
    if (midiDestinationCount() == 0) printf("There are no MIDI outputs available.\n");
    if (midiOutPort >= 0) return;
    if (midiCreateClient("Test client")) midiOutPort = midiCreateOutputPort("Test port");
}

// The low 8 bits of an Integer; 0 for anything else.
static uint8_t midiByte(Obj arg) { return isInt(arg) ? static_cast<uint8_t>(obj2intRaw(arg) & 0xFF) : 0; }

Obj primSendMIDI(int nargs, Obj args[]) {
    if (nargs < 2) return nilObj;
    ensureMIDIOpen();
    MidiShortPacket &packet = midiPacketList.packet[0];
    midiPacketList.packetCount = 1;
    packet.timeStamp = 0;  // at once
    packet.length = nargs >= 3 ? 3 : 2;
    packet.data[0] = midiByte(args[0]);
    packet.data[1] = midiByte(args[1]);
    packet.data[2] = nargs >= 3 ? midiByte(args[2]) : 0;
    midiSend(midiOutPort, 0, packet.data, packet.length);
    return nilObj;
}
