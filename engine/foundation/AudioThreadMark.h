#pragma once
// Which threads are audio threads, known without a system call: every audio-thread entry point
// of the library (a player's block functions, the nodes' bus-format and block callbacks) marks
// its thread on entry, before anything can return early, and the mark stays for the thread's
// life. Code that may run on any thread asks onAudioThread() before it locks or signals.
// A thread that sends a command before it has entered any of them cannot be told from a control
// thread.
//
// IMPLEMENTATION NOTES
// The mark is a thread_local flag in the initial-exec TLS model: reading and writing it is a
// load or store relative to the thread pointer, never a call into the dynamic loader, which may
// allocate the first time a thread touches the TLS of a library loaded at run time.
namespace Fulgor {

// Wait-free, no system call: safe on the audio thread.
void markAudioThread() noexcept;
[[nodiscard]] bool onAudioThread() noexcept;

}  // namespace Fulgor
