// Executing the commands that the audio thread drains from the ring at the start of a block: one
// switch that hands each command to the transport (playerTransport.h), tempo (playerTempo.h),
// scratch and jog (playerScratch.h) or cache (playerReadList.h) code.
#include "player/playerReadList.h"
#include "player/playerScratch.h"
#include "player/playerTempo.h"
#include "player/playerTransport.h"

namespace Fulgor {

// Runs one drained command. The code picks a case, and get<>() copies the arguments out of the
// record in the layout that belongs to that code. The writer and this switch must agree on the
// layout, because the record holds only raw bytes and another type would read them as different
// values. It is the callback of the drain in playerProcess, so commands take effect in queue order
// while the block holds the open lock. An unlisted code does nothing.
void executeCommandAUTHREADLCK(processorInternals* in, const playerCommand& command) {
    switch (command.code) {
        case playerCommandCode::mediaserverInterrupt:
            // Only raises two flags; the command itself reads and reconnects nothing.
            in->reconnectRead = in->reconnectShadow = true;
            break;
        case playerCommandCode::play:
            playAUTHREADLCK(in);
            break;
        case playerCommandCode::pause:
            pauseAUTHREADLCK(in, command.get<pauseArguments>());
            break;
        case playerCommandCode::playSynchronized:
            playSynchronizedAUTHREADLCK(in);
            break;
        case playerCommandCode::playSynchronizedToPosition:
            playSynchronizedToPositionAUTHREADLCK(in, command.get<playToPositionArguments>());
            break;
        case playerCommandCode::pendingJumpReady:
            // Carries no arguments: the function gets nothing but the internals, so the jump must
            // already be stored there.
            performPendingJumpAUTHREADLCK(in);
            break;
        case playerCommandCode::setPosition:
            seekAUTHREADLCK(in, command.get<setPositionArguments>());
            break;
        case playerCommandCode::setReverse:
            setReverseAUTHREADLCK(in, command.get<setReverseArguments>());
            break;
        case playerCommandCode::pitchBend: {
            const auto a = command.get<pitchBendArguments>();
            // The argument order differs from the record, where holdMs comes second, so the fields
            // are passed by name.
            pitchBendAUTHREAD(a.maxPercent, a.bendStretch, a.faster, a.holdMs, false, in);
            break;
        }
        case playerCommandCode::endContinuousPitchBend:
            dropBendAUTHREAD(in);
            break;
        case playerCommandCode::startScratch:
            startScratchCommandAUTHREADLCK(in, command.get<startScratchArguments>());
            break;
        case playerCommandCode::endScratch:
            endScratchAUTHREADLCK(command.get<endScratchArguments>().returnToStateBeforeScratch, false, in);
            break;
        case playerCommandCode::scratch: {
            const auto a = command.get<scratchArguments>();
            // This command has no jog travel of its own, so noJogDistance fills that parameter.
            scratchAUTHREAD(a.pitch, a.smoothing, in, noJogDistance);
            break;
        }
        case playerCommandCode::jogTouchBegin:
            jogTouchBeginAUTHREADLCK(in, command.get<jogTouchBeginArguments>());
            break;
        case playerCommandCode::jogTouchEnd:
            jogTouchEndAUTHREADLCK(in, command.get<jogTouchEndArguments>());
            break;
        case playerCommandCode::jogTick:
            jogTickAUTHREADLCK(in, command.get<jogTickArguments>());
            break;
        case playerCommandCode::cachePosition: {
            const auto a = command.get<cachePositionArguments>();
            // The queued position is in milliseconds and becomes a frame only here, when the
            // command runs.
            cachePositionAUTHREADLCK(in, msToFrameAUTHREAD(in, a.ms), a.pointID, false);
            break;
        }
        case playerCommandCode::loop:
            // Gets the whole record instead of unpacked arguments, so the code and epoch go along.
            loopAUTHREADLCK(in, command);
            break;
        default:
            break;
    }
}

}  // namespace Fulgor
