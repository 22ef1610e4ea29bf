// Why a stream does not play (the library's HALYARD_FAILURE_* values), as
// the stream tells it and as an entry remembers it.
#pragma once

enum class QMStreamFailure {
    None,
    CannotOpen,
    NotAudio,         // a file that holds no audio that can be decoded
    NoAudioFromServer,  // a server's answer that holds none (a page, random bytes)
    Refused,
    NotFound,
    ServerError,
    TimedOut,
    ProtocolRefused,
    NoDecoder,  // the decoding module cannot be loaded (an installation fault)
    Untrusted,  // the https server's certificate does not verify
    RedirectLoop,       // the server's redirects lead round and round
    UnplayableAddress,  // an address of a kind that is not played (ftp:, rtsp:, data:, mms:)
    Stalled             // a stream that played, then its server stopped sending (and did not come back)
};
