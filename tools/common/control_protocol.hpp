// The framing of tarmeld's control channel (/run/tarmel/control.sock), shared
// by the daemon and the one client helper (trial_client.hpp): one request
// line from the client, one reply line from the daemon, then the daemon
// closes. Both sides judge every byte with the functions here.
//
//   request: VERB SP TARGET SP SECONDS SP TAG LF
//            VERB "trial" | "confirm" | "cancel"; TARGET "1".."4" | "global" | "mode";
//            SECONDS decimal (10..3600 for a trial, 0 otherwise); TAG 0..127 bytes, none below 0x20 or 0x7f
//        or: "setting" SP NAME (SP ARG)* LF
//            NAME 1..32 of [a-z0-9-]; at most SETTING_ARGS_MAX ARGs, each percent-encoded
//            (every byte <= 0x20, >= 0x7f and '%' written as %XX), so an ARG may hold any bytes
//            and may be empty; the whole line at most CONTROL_LINE_MAX bytes
//   reply:   "ok" SP TEXT LF   |   "refused" SP CODE SP TEXT LF   (CODE "0x%x", a tarmel status code)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolcommon {

inline constexpr const char *CONTROL_SOCKET_PATH = "/run/tarmel/control.sock";
// Members of this group may use the control socket besides root (where the
// group exists when the daemon starts: the socket is then
// root:tarmel-control 0660).
inline constexpr const char *CONTROL_GROUP = "tarmel-control";
inline constexpr size_t CONTROL_LINE_MAX = 1024; // a request line, LF included
inline constexpr size_t CONTROL_REPLY_MAX = 512; // a reply line, LF included
inline constexpr size_t TRIAL_TAG_MAX = 127;     // as the change message's requester tag
inline constexpr int TRIAL_MIN_S = 10;
inline constexpr int TRIAL_MAX_S = 3600;

// What a trial is about: slot 0 the global record, 1..4 an abstract
// interface, TRIAL_SLOT_MODE the net mode.
inline constexpr int TRIAL_SLOT_MODE = 5;
inline constexpr int TRIAL_SLOTS = 6;
// "global", "1".."4", "mode"; nullopt for anything else.
std::optional<int> parse_trial_target(std::string_view text);
std::string trial_target_text(int slot);
// "global", "interface N", "mode": for messages.
std::string trial_subject(int slot);

inline constexpr size_t SETTING_ARGS_MAX = 8;
inline constexpr size_t SETTING_NAME_MAX = 32;

struct ControlRequest {
    enum class Verb { Trial, Confirm, Cancel, Setting };
    Verb verb = Verb::Trial;
    int slot = 0;
    int seconds = 0;
    std::string tag;
    // A setting: its name and its arguments (decoded).
    std::string name {};
    std::vector<std::string> args {};
};

// A setting request; its fields are judged by encode_request.
ControlRequest setting_request(std::string_view name, std::span<const std::string> args);
// An argument as it travels, and back (nullopt: not a well-formed one).
std::string percent_encode(std::string_view arg);
std::optional<std::string> percent_decode(std::string_view text);

// The request line (with its LF); nullopt when the request can not be framed
// (a tag too long or with control bytes, seconds out of range for a trial).
std::optional<std::string> encode_request(const ControlRequest &r, std::string *why = nullptr);
// Decodes one request line without its LF; nullopt with *why when it is not one.
std::optional<ControlRequest> decode_request(std::string_view line, std::string *why = nullptr);

struct ControlReply {
    bool ok = false;
    uint32_t code = 0; // 0 when ok
    std::string text;
};
std::string encode_reply(const ControlReply &r);
// One reply line without its LF; nullopt when it is not one.
std::optional<ControlReply> decode_reply(std::string_view line);

} // namespace toolcommon
