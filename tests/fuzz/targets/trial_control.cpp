// What reaches the daemon's trial machinery: control socket request (trials
// and settings) and reply lines, the trial file read back at start, and the splicing of a
// section into net_config.ini.
//
// Input: byte 0 picks the part (request/reply line, trial file, section
// splice); the rest is the text. Invariants: what decodes encodes back to
// the same line; a trial file that decodes encodes to a text that decodes to
// the same trials; a section put in is found again, one taken out is gone.
#include <cstring>
#include <string>

#include "control_protocol.hpp"
#include "fuzz_target.hpp"
#include "trial.hpp"

TARMEL_FUZZ_TARGET(trial_control)
{
    if (size == 0) {
        return 0;
    }
    const std::string text(tarmel_fuzz::text_of(data + 1, size - 1));
    switch (data[0] % 3) {
    case 0: {
        if (std::optional<toolcommon::ControlRequest> r = toolcommon::decode_request(text)) {
            std::optional<std::string> line = toolcommon::encode_request(*r);
            TARMEL_FUZZ_CHECK("trial_control", line.has_value());
            TARMEL_FUZZ_CHECK("trial_control", line->size() <= toolcommon::CONTROL_LINE_MAX);
            std::optional<toolcommon::ControlRequest> again = toolcommon::decode_request(line->substr(0, line->size() - 1));
            TARMEL_FUZZ_CHECK("trial_control", again && again->slot == r->slot && again->tag == r->tag &&
                                                   again->seconds == r->seconds && again->verb == r->verb &&
                                                   again->name == r->name && again->args == r->args);
        }
        if (std::optional<toolcommon::ControlReply> r = toolcommon::decode_reply(text)) {
            const std::string line = toolcommon::encode_reply(*r);
            TARMEL_FUZZ_CHECK("trial_control", line.size() <= toolcommon::CONTROL_REPLY_MAX);
            std::optional<toolcommon::ControlReply> again = toolcommon::decode_reply(line.substr(0, line.size() - 1));
            TARMEL_FUZZ_CHECK("trial_control", again && again->ok == r->ok && again->code == r->code);
        }
        break;
    }
    case 1: {
        std::vector<tarmeld::Trial> trials;
        std::string why;
        if (tarmeld::decode_trials(text, trials, &why)) {
            std::vector<tarmeld::Trial> again;
            TARMEL_FUZZ_CHECK("trial_control", tarmeld::decode_trials(tarmeld::encode_trials(trials), again, &why));
            TARMEL_FUZZ_CHECK("trial_control", again.size() == trials.size());
            for (size_t i = 0; i < trials.size(); ++i) {
                TARMEL_FUZZ_CHECK("trial_control", again[i].slot == trials[i].slot && again[i].tag == trials[i].tag &&
                                                       again[i].saved.section_bytes == trials[i].saved.section_bytes);
                TARMEL_FUZZ_CHECK("trial_control", std::memcmp(&again[i].saved.ifconf, &trials[i].saved.ifconf,
                                                               sizeof(TARMEL_IFCONF)) == 0);
                tarmeld::previous_settings(trials[i].slot, trials[i].saved);
            }
        }
        break;
    }
    default: {
        for (const char *name : {"header", "glbconfig", "ifconfig-1"}) {
            const std::optional<std::string> bytes = tarmeld::section_text(text, name);
            const std::string back = tarmeld::with_section(text, name, bytes);
            // Its own bytes put back: the same text, or the same blocks gathered.
            TARMEL_FUZZ_CHECK("trial_control", tarmeld::section_text(back, name).has_value() == bytes.has_value());
            if (bytes && tarmeld::section_text(back, name) == bytes) {
                TARMEL_FUZZ_CHECK("trial_control", back.size() >= text.size());
            }
            const std::string without = tarmeld::with_section(text, name, std::nullopt);
            TARMEL_FUZZ_CHECK("trial_control", !tarmeld::section_text(without, name));
            const std::string other = "[" + std::string(name) + "]\nk = v";
            TARMEL_FUZZ_CHECK("trial_control",
                              tarmeld::section_text(tarmeld::with_section(text, name, other), name)->rfind(other, 0) == 0);
        }
        break;
    }
    }
    return 0;
}
