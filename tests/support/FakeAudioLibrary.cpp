#include "tests/support/FakeAudioLibrary.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace {

struct SyncEntry {
    HSYNC id;
    DWORD type;
    SYNCPROC* proc;
    void* user;
};

struct StreamModel {
    DWORD state = BASS_ACTIVE_STOPPED;
    bool sliding = false;
    float volume = 1.0f;
    float pan = 0.0f;
    QWORD position = 0;
    QWORD length = static_cast<QWORD>(-1);
    DWORD failure = HALYARD_FAILURE_NONE;
    bool reconnecting = false;
    std::vector<SyncEntry> syncs;
    HSYNC lastEndSync = 0;
    HSTREAM next = 0;        // queued to start at this stream's end
    bool handedOff = false;  // and started (heard at once, in this model)
    bool everPlayed = false;
    std::string songTitle;  // setSong
    std::string songArtist;
};

struct State {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<HSTREAM, StreamModel> streams;
    HSTREAM nextHandle = 1000;
    HSYNC nextSync = 1;
    HSTREAM lastCreated = 0;
    bool creationFails = false;
    DWORD failingCreationReports = HALYARD_FAILURE_FILE_OPEN;  // set with setCreationFails
    DWORD creationFailure = HALYARD_FAILURE_NONE;              // of the last creation that failed
    bool getDataFails = false;
    DWORD reconnectMs = 120000;
    std::vector<float> spectrum = std::vector<float>(512, 0.0f);
    bool initialised = false;
    std::map<std::string, QWORD> sourceLengths;  // setLengthOfSource
    std::map<std::string, std::pair<std::string, std::string>> sourceSongs;  // setSongOfSource
};

State& state() {
    static State s;
    return s;
}

// Serialises callbacks, and lets StreamFree wait for a running one.
std::mutex& callbackMutex() {
    static std::mutex m;
    return m;
}

thread_local bool inCallback = false;
thread_local HSTREAM currentFiringChannel = 0;
thread_local HSYNC currentFiringSync = 0;
thread_local DWORD currentFiringType = 0;

void appendArgs(std::ostringstream&) {}

template <typename T, typename... Rest>
void appendArgs(std::ostringstream& out, const T& first, const Rest&... rest) {
    out << first;
    if constexpr (sizeof...(rest) > 0) {
        out << ',';
        appendArgs(out, rest...);
    }
}

std::string hex(QWORD v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Records name(args) with the state locked by the caller.
template <typename... Args>
void record(const char* name, const Args&... args) {
    std::ostringstream out;
    out << name << '(';
    appendArgs(out, args...);
    out << ')';
    state().calls.push_back(out.str());
}

StreamModel* find(HSTREAM h) {
    auto it = state().streams.find(h);
    return it == state().streams.end() ? nullptr : &it->second;
}

HSTREAM create(const char* name, BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    std::lock_guard lock(state().mutex);
    record(name, mem, file ? static_cast<const char*>(file) : "(null)", offset, length, hex(flags));
    if (state().creationFails) {
        state().creationFailure = state().failingCreationReports;
        return 0;
    }
    const HSTREAM h = state().nextHandle++;
    state().streams[h] = StreamModel{};
    if (file != nullptr && !mem) {
        const auto known = state().sourceLengths.find(static_cast<const char*>(file));
        if (known != state().sourceLengths.end()) state().streams[h].length = known->second;
    }
    state().lastCreated = h;
    return h;
}

// The queued stream of `s` starts, the end of `s` heard; state locked.
void handOffLocked(StreamModel* s) {
    if (s->next == 0 || s->handedOff) return;
    s->handedOff = true;
    s->state = BASS_ACTIVE_STOPPED;
    StreamModel* n = find(s->next);
    if (n != nullptr && n->failure == HALYARD_FAILURE_NONE && !n->everPlayed) {
        n->state = BASS_ACTIVE_PLAYING;
        n->everPlayed = true;
    }
}

// Undoes the join of `s`; false when its hand-off had happened (what
// followed it plays on). State locked.
bool unjoinLocked(StreamModel* s) {
    if (s->handedOff) return false;
    s->next = 0;
    return true;
}

int fire(HSTREAM handle, DWORD type) {
    std::lock_guard callbacks(callbackMutex());
    std::vector<SyncEntry> due;
    {
        std::lock_guard lock(state().mutex);
        StreamModel* s = find(handle);
        if (s == nullptr) return 0;
        if (type == BASS_SYNC_END) handOffLocked(s);
        if (type == BASS_SYNC_END) s->state = BASS_ACTIVE_STOPPED;
        if (type == BASS_SYNC_SLIDE) s->sliding = false;
        for (auto it = s->syncs.begin(); it != s->syncs.end();) {
            if ((it->type & ~BASS_SYNC_ONETIME) == type) {
                due.push_back(*it);
                if ((it->type & BASS_SYNC_ONETIME) != 0 || type == HALYARD_SYNC_NEAR_END) {
                    it = s->syncs.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    inCallback = true;
    currentFiringType = type;
    for (const SyncEntry& e : due) {
        currentFiringChannel = handle;
        currentFiringSync = e.id;
        e.proc(e.id, handle, 0, e.user);
    }
    currentFiringChannel = 0;
    currentFiringSync = 0;
    currentFiringType = 0;
    inCallback = false;
    return static_cast<int>(due.size());
}

}  // namespace

namespace halyard::fake {

void reset() {
    std::lock_guard lock(state().mutex);
    State& s = state();
    s.calls.clear();
    s.streams.clear();
    s.sourceLengths.clear();
    s.sourceSongs.clear();
    s.lastCreated = 0;
    s.creationFails = false;
    s.creationFailure = HALYARD_FAILURE_NONE;
    s.failingCreationReports = HALYARD_FAILURE_FILE_OPEN;
    s.getDataFails = false;
    s.reconnectMs = 120000;
    s.spectrum.assign(512, 0.0f);
    s.initialised = false;
}

std::vector<std::string> calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

void clearCalls() {
    std::lock_guard lock(state().mutex);
    state().calls.clear();
}

void setCreationFails(bool fails, DWORD failure) {
    std::lock_guard lock(state().mutex);
    state().creationFails = fails;
    state().failingCreationReports = failure;
}

void setFailure(HSTREAM handle, DWORD failure) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    if (s == nullptr) return;
    s->failure = failure;
    if (failure != HALYARD_FAILURE_NONE) s->state = BASS_ACTIVE_STOPPED;
}

void setReconnecting(HSTREAM handle, bool reconnecting) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    if (s == nullptr) return;
    s->reconnecting = reconnecting;
    if (reconnecting && s->state == BASS_ACTIVE_PLAYING) s->state = BASS_ACTIVE_STALLED;
    if (!reconnecting && s->state == BASS_ACTIVE_STALLED) s->state = BASS_ACTIVE_PLAYING;
}

HSTREAM lastCreated() {
    std::lock_guard lock(state().mutex);
    return state().lastCreated;
}

bool exists(HSTREAM handle) {
    std::lock_guard lock(state().mutex);
    return find(handle) != nullptr;
}

void setActive(HSTREAM handle, DWORD st) {
    std::lock_guard lock(state().mutex);
    if (StreamModel* s = find(handle)) s->state = st;
}

void setSliding(HSTREAM handle, bool sliding) {
    std::lock_guard lock(state().mutex);
    if (StreamModel* s = find(handle)) s->sliding = sliding;
}

void setLengthBytes(HSTREAM handle, QWORD bytes) {
    std::lock_guard lock(state().mutex);
    if (StreamModel* s = find(handle)) s->length = bytes;
}

void setLengthOfSource(const std::string& path, QWORD bytes) {
    std::lock_guard lock(state().mutex);
    state().sourceLengths[path] = bytes;
}

void setSong(HSTREAM handle, const std::string& title, const std::string& artist) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    if (s == nullptr) return;
    s->songTitle = title;
    s->songArtist = artist;
}

void setSongOfSource(const std::string& source, const std::string& title, const std::string& artist) {
    std::lock_guard lock(state().mutex);
    state().sourceSongs[source] = {title, artist};
}

int fireTitle(HSTREAM handle) {
    return fire(handle, HALYARD_SYNC_TITLE);
}

float volumeOf(HSTREAM handle) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    return s != nullptr ? s->volume : -1.0f;
}

void setSpectrum(const std::vector<float>& magnitudes512) {
    std::lock_guard lock(state().mutex);
    state().spectrum = magnitudes512;
    state().spectrum.resize(512, 0.0f);
}

void setGetDataFails(bool failing) {
    std::lock_guard lock(state().mutex);
    state().getDataFails = failing;
}

int fireEnd(HSTREAM handle) {
    return fire(handle, BASS_SYNC_END);
}
int fireSlideEnd(HSTREAM handle) {
    return fire(handle, BASS_SYNC_SLIDE);
}
int fireNearEnd(HSTREAM handle) {
    return fire(handle, HALYARD_SYNC_NEAR_END);
}

bool handOff(HSTREAM handle) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    if (s == nullptr || s->next == 0 || s->handedOff) return false;
    handOffLocked(s);
    return true;
}

HSTREAM queuedAfter(HSTREAM handle) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    return s != nullptr && !s->handedOff ? s->next : 0;
}

HSYNC liveEndSync(HSTREAM handle) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    if (s == nullptr) return 0;
    for (auto it = s->syncs.rbegin(); it != s->syncs.rend(); ++it) {
        if ((it->type & ~BASS_SYNC_ONETIME) == BASS_SYNC_END) return it->id;
    }
    return 0;
}

HSYNC lastEndSync(HSTREAM handle) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    return s != nullptr ? s->lastEndSync : 0;
}

HSTREAM firingChannel() {
    return currentFiringChannel;
}
HSYNC firingSync() {
    return currentFiringSync;
}
DWORD firingType() {
    return currentFiringType;
}

}  // namespace halyard::fake

// The library's calls.

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid) {
    std::lock_guard lock(state().mutex);
    record("Init", device, freq, flags, win ? "win" : "null", dsguid ? "guid" : "null");
    if (state().initialised) return 0;
    state().initialised = true;
    return 1;
}

BOOL BASS_Free() {
    std::lock_guard lock(state().mutex);
    record("Free");
    state().streams.clear();
    const bool was = state().initialised;
    state().initialised = false;
    return was ? 1 : 0;
}

int BASS_ErrorGetCode() {
    return BASS_OK;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return create("StreamCreateFile", mem, file, offset, length, flags);
}
HSTREAM BASS_FLAC_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return create("FLAC_StreamCreateFile", mem, file, offset, length, flags);
}
HSTREAM BASS_APE_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return create("APE_StreamCreateFile", mem, file, offset, length, flags);
}
HSTREAM BASS_WV_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return create("WV_StreamCreateFile", mem, file, offset, length, flags);
}
HSTREAM BASS_OPUS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return create("OPUS_StreamCreateFile", mem, file, offset, length, flags);
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc, void* user) {
    std::lock_guard lock(state().mutex);
    record("StreamCreateURL", url ? url : "(null)", offset, hex(flags), proc ? "proc" : "null",
           user ? "user" : "null");
    if (state().creationFails) {
        state().creationFailure = state().failingCreationReports;
        return 0;
    }
    const HSTREAM h = state().nextHandle++;
    state().streams[h] = StreamModel{};
    const auto song = state().sourceSongs.find(url ? url : "");
    if (song != state().sourceSongs.end()) {
        state().streams[h].songTitle = song->second.first;
        state().streams[h].songArtist = song->second.second;
    }
    state().lastCreated = h;
    return h;
}

BOOL BASS_StreamFree(HSTREAM handle) {
    bool existed = false;
    {
        std::lock_guard lock(state().mutex);
        record("StreamFree", handle);
        existed = state().streams.erase(handle) > 0;
    }
    // A callback already running for this stream finishes before the free
    // returns; none starts afterwards (the syncs are gone). From inside a
    // callback there is nothing to wait for.
    if (existed && !inCallback) std::lock_guard wait(callbackMutex());
    return existed ? 1 : 0;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    std::lock_guard lock(state().mutex);
    record("ChannelPlay", handle, restart);
    StreamModel* s = find(handle);
    if (s == nullptr) return 0;
    if (!restart && s->handedOff) return 0;  // over: what followed it plays
    if (restart) {
        s->position = 0;
        // Played again from its start; what followed is the caller's.
        s->next = 0;
        s->handedOff = false;
    }
    s->state = BASS_ACTIVE_PLAYING;
    s->everPlayed = true;
    return 1;
}

BOOL BASS_ChannelPause(DWORD handle) {
    std::lock_guard lock(state().mutex);
    record("ChannelPause", handle);
    StreamModel* s = find(handle);
    if (s == nullptr || s->state != BASS_ACTIVE_PLAYING) return 0;
    unjoinLocked(s);
    s->state = BASS_ACTIVE_PAUSED;
    return 1;
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    std::lock_guard lock(state().mutex);
    record("ChannelIsActive", handle);
    StreamModel* s = find(handle);
    return s != nullptr ? s->state : BASS_ACTIVE_STOPPED;
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    std::lock_guard lock(state().mutex);
    record("ChannelSetAttribute", handle, attrib, num(value));
    StreamModel* s = find(handle);
    if (s == nullptr) return 0;
    if (attrib == BASS_ATTRIB_VOL) {
        s->volume = value;
        s->sliding = false;  // setting ends a running slide, without its sync
    } else if (attrib == BASS_ATTRIB_PAN) {
        s->pan = value;
    }
    return 1;
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
    std::lock_guard lock(state().mutex);
    record("ChannelGetAttribute", handle, attrib);
    StreamModel* s = find(handle);
    if (s == nullptr || value == nullptr) return 0;
    *value = attrib == BASS_ATTRIB_PAN ? s->pan : s->volume;
    return 1;
}

BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time) {
    std::lock_guard lock(state().mutex);
    record("ChannelSlideAttribute", handle, attrib, num(value), time);
    StreamModel* s = find(handle);
    if (s == nullptr) return 0;
    if (attrib == BASS_ATTRIB_VOL) s->sliding = true;
    return 1;
}

BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib) {
    std::lock_guard lock(state().mutex);
    record("ChannelIsSliding", handle, attrib);
    StreamModel* s = find(handle);
    return s != nullptr && attrib == BASS_ATTRIB_VOL && s->sliding ? 1 : 0;
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
    std::lock_guard lock(state().mutex);
    record("ChannelSetSync", handle, hex(type), param, proc ? "proc" : "null", user ? "user" : "null");
    StreamModel* s = find(handle);
    if (s == nullptr || proc == nullptr) return 0;
    const HSYNC id = state().nextSync++;
    s->syncs.push_back(SyncEntry{id, type, proc, user});
    if ((type & ~BASS_SYNC_ONETIME) == BASS_SYNC_END) s->lastEndSync = id;
    return id;
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
    std::lock_guard lock(state().mutex);
    record("ChannelRemoveSync", handle, sync);
    StreamModel* s = find(handle);
    if (s == nullptr) return 0;
    for (auto it = s->syncs.begin(); it != s->syncs.end(); ++it) {
        if (it->id == sync) {
            s->syncs.erase(it);
            return 1;
        }
    }
    return 0;
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    std::lock_guard lock(state().mutex);
    record("ChannelGetPosition", handle, mode);
    StreamModel* s = find(handle);
    return s != nullptr ? s->position : static_cast<QWORD>(-1);
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    std::lock_guard lock(state().mutex);
    record("ChannelGetLength", handle, mode);
    StreamModel* s = find(handle);
    return s != nullptr ? s->length : static_cast<QWORD>(-1);
}

// 44100 Hz, stereo float: 352800 bytes a second.
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    std::lock_guard lock(state().mutex);
    record("ChannelBytes2Seconds", handle, pos);
    if (find(handle) == nullptr || pos == static_cast<QWORD>(-1)) return -1.0;
    return static_cast<double>(pos) / 352800.0;
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    std::lock_guard lock(state().mutex);
    record("ChannelSeconds2Bytes", handle, num(pos));
    if (find(handle) == nullptr || !(pos >= 0.0)) return static_cast<QWORD>(-1);
    return static_cast<QWORD>(std::floor(pos * 44100.0)) * 8;
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    std::lock_guard lock(state().mutex);
    record("ChannelSetPosition", handle, pos, mode);
    StreamModel* s = find(handle);
    if (s == nullptr || pos == static_cast<QWORD>(-1)) return 0;
    s->next = 0;  // as a restart
    s->handedOff = false;
    s->position = pos;
    return 1;
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    std::lock_guard lock(state().mutex);
    record("ChannelGetData", handle, hex(length));
    if (find(handle) == nullptr || state().getDataFails || length != BASS_DATA_FFT1024) {
        return static_cast<DWORD>(-1);
    }
    std::memcpy(buffer, state().spectrum.data(), 512 * sizeof(float));
    return 2048;
}

BOOL HALYARD_ChannelQueueNext(DWORD current, DWORD next) {
    std::lock_guard lock(state().mutex);
    record("ChannelQueueNext", current, next);
    StreamModel* c = find(current);
    if (c == nullptr) return 0;
    if (next == 0) return unjoinLocked(c) ? 1 : 0;
    StreamModel* n = find(next);
    if (n == nullptr || next == current || n->everPlayed || c->state == BASS_ACTIVE_STOPPED) return 0;
    unjoinLocked(c);
    c->next = next;
    return 1;
}

DWORD HALYARD_ChannelGetFailure(DWORD handle) {
    std::lock_guard lock(state().mutex);
    record("ChannelGetFailure", handle);
    if (handle == 0) return state().creationFailure;
    StreamModel* s = find(handle);
    return s != nullptr ? s->failure : HALYARD_FAILURE_NONE;
}

// Asked at every look of a front's slow tick: not recorded.
BOOL HALYARD_ChannelIsReconnecting(DWORD handle) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    return s != nullptr && s->reconnecting ? 1 : 0;
}

BOOL BASS_SetConfig(DWORD option, DWORD value) {
    std::lock_guard lock(state().mutex);
    record("SetConfig", option, value);
    if (option != HALYARD_CONFIG_RECONNECT) return 0;
    state().reconnectMs = value;
    return 1;
}

DWORD BASS_GetConfig(DWORD option) {
    std::lock_guard lock(state().mutex);
    return option == HALYARD_CONFIG_RECONNECT ? state().reconnectMs : static_cast<DWORD>(-1);
}

// The fake's sources carry no texts of their own but the song setSong gave
// them (not recorded: the window's slow tick asks, and the player asks for
// the song once it has set its title sync).
BOOL HALYARD_ChannelGetTags(DWORD handle, HALYARD_TAGS* tags) {
    std::lock_guard lock(state().mutex);
    StreamModel* s = find(handle);
    if (s == nullptr || s->songTitle.empty() || tags == nullptr) return 0;
    std::memset(tags, 0, sizeof *tags);
    std::snprintf(tags->song_title, sizeof tags->song_title, "%s", s->songTitle.c_str());
    std::snprintf(tags->song_artist, sizeof tags->song_artist, "%s", s->songArtist.c_str());
    return 1;
}

const char* HALYARD_OutputName() {
    std::lock_guard lock(state().mutex);
    return state().initialised ? "null" : "";
}

const char* HALYARD_OutputError() { return ""; }

void HALYARD_SetCertificateVerification(BOOL verify) {
    std::lock_guard lock(state().mutex);
    record("SetCertificateVerification", verify);
}
