// The system MIDI service that the MIDI primitive sends through: a client of
// the system's MIDI routing with one output port, the list of destinations
// (inputs of synthesizers and devices) in the system's order, and sending one
// short message at once to a destination. On this host it is the ALSA
// sequencer (midiservice.cpp); where no sequencer exists the service reports
// no destinations and cannot make a client.
#pragma once

#include <cstdint>

// The number of destinations the system offers now (0 without a sequencer).
int midiDestinationCount();
// Makes this process's MIDI client under the given name; false on failure.
bool midiCreateClient(const char *name);
// Makes an output port of the client; its number, or -1 on failure.
int midiCreateOutputPort(const char *name);
// Sends length bytes (1 to 3) from the output port to destination number
// destination (from 0), to be delivered at once. Errors are ignored.
void midiSend(int port, int destination, const uint8_t *bytes, int length);
