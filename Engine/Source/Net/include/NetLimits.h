#pragma once
// Every bound the network layer enforces on what a peer sends. Decoders check these before they
// allocate or apply anything; a message outside them is dropped whole.
#include "CoreTypes.h"

namespace NetLimits
{
// Protocol version carried in the ENet connect data; a mismatch is refused before any message.
inline constexpr uint32 NetVersion = 16;

inline constexpr int32 MaxStringChars = 4096;        // FString, in code points, valid UTF-8 only
inline constexpr int32 MaxNameChars = 1024;          // FName, in code points
inline constexpr int32 MaxArrayElements = 4096;      // unless a member declares fewer
inline constexpr int32 MaxRecordDepth = 8;           // nested described records and arrays
inline constexpr int32 MaxMessageBytes = 64 * 1024;  // one decoded message
inline constexpr int32 MaxJoinOptionsBytes = 4096;   // URL options of a join
inline constexpr int32 MaxUniqueIdBytes = 256;       // the joining player's unique id text
inline constexpr int32 MaxPacketBytes = 64 * 1024 + 64; // a framed packet (one message plus framing)
inline constexpr size_t MaxWaitingDataBytes = 1024 * 1024; // ENet's per-peer queue (its default is 32 MiB)

inline constexpr int32 MaxClients = 64;
inline constexpr uint32 TimeoutMs = 10000;           // a silent peer is lost after this
inline constexpr double ConnectTimeoutSeconds = 10.0;

// Connections that have not joined yet: bounded in time and number, and a refused one gives its
// slot back at once, so whoever can reach the port cannot hold the places players need.
// A join is one message each way; 10 s is far beyond any real link.
inline constexpr double JoinDeadlineSeconds = 10.0;
// The handshake reserve beside MaxClients; when full, the oldest pending connection goes.
inline constexpr int32 MaxPendingConnections = 32;
// Pending connections of one remote IP address; joined ones do not count (players behind one NAT).
inline constexpr int32 MaxPendingPerAddress = 4;
// A refusal text's time to arrive before the refused peer's slot is reset anyway.
inline constexpr double RefusalLingerSeconds = 1.0;
// An ENet handshake (connect seen, its verification not acknowledged) older than this is reset:
// a spoofed source never completes one.
inline constexpr double HalfOpenSeconds = 2.0;
// Transport peers of a host: the players plus the handshake reserve.
inline constexpr int32 MaxPeers = MaxClients + MaxPendingConnections;
// At most one Warning this often about connections turned away before they joined.
inline constexpr double TurnedAwayWarningSeconds = 1.0;

// Per connection and frame: over either cap the peer is cut off.
inline constexpr int32 MaxReliableBytesPerFrame = 512 * 1024;
inline constexpr int32 MaxCallsPerFrame = 512;
// Unreliable messages: one body at most this long; small ones share a datagram below a typical MTU
// (ENet drops a fragmented unreliable packet whole when one piece is lost). Past the per-frame
// count a connection's further unreliable messages are dropped, not answered with a cut-off:
// a stalled host frame legitimately sees a burst.
inline constexpr int32 MaxUnreliableBytes = 4096;
inline constexpr int32 MaxUnreliableDatagramBytes = 1200;
inline constexpr int32 MaxUnreliablePerFrame = 128;
// Malformed messages tolerated before the peer is cut off.
inline constexpr int32 MaxFaults = 8;
} // namespace NetLimits
