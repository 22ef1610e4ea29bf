// Why a stream does not play (the library's HALYARD_FAILURE_* values), as
// the stream tells it and as an entry remembers it.
#pragma once

enum class QMStreamFailure {
    None,
    CannotOpen,
    NotAudio,
    Refused,
    NotFound,
    ServerError,
    TimedOut,
    ProtocolRefused,
    NoDecoder,  // the decoding module cannot be loaded (an installation fault)
    Untrusted   // the https server's certificate does not verify
};
