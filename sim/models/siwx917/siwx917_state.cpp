#include "siwx917_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// A text header line per slot and per installed type, each slot's bytes right after its line:
//   vornish-siwx917-state 1
//   slot nwp 0 valid 16000
//   <16000 bytes>
//   installed nwp 0
constexpr char kMagic[] = "vornish-siwx917-state 1";

bool image_of(const std::string& name, Siwx917Image* type) {
    if (name == "nwp" || name == "mcu") {
        *type = name == "nwp" ? Siwx917Image::Nwp : Siwx917Image::Mcu;
        return true;
    }
    return false;
}

// A decimal number of at most `max`, the whole word.
bool number_of(const std::string& word, uint64_t max, uint64_t* value) {
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != word.npos)
        return false;
    *value = std::stoull(word);
    return *value <= max;
}

} // namespace

const Siwx917Slot* Siwx917State::running(Siwx917Image type) const {
    auto in = installed.find(type);
    if (in == installed.end())
        return nullptr;
    auto slot = slots.find({type, in->second});
    return slot != slots.end() && slot->second.valid ? &slot->second : nullptr;
}

const char* siwx917_image_name(Siwx917Image type) {
    return type == Siwx917Image::Nwp ? "nwp" : "mcu";
}

std::string siwx917_state_text(const Siwx917State& state) {
    std::string out = std::string(kMagic) + "\n";
    for (const auto& [key, slot] : state.slots) {
        out += std::string("slot ") + siwx917_image_name(key.first) + " " +
               std::to_string(key.second) + (slot.valid ? " valid " : " invalid ") +
               std::to_string(slot.bytes.size()) + "\n";
        out.append(slot.bytes.begin(), slot.bytes.end());
        out += "\n";
    }
    for (const auto& [type, slot] : state.installed)
        out += std::string("installed ") + siwx917_image_name(type) + " " + std::to_string(slot) +
               "\n";
    return out;
}

bool siwx917_state_save(const Siwx917State& state, const std::string& path, std::string* error) {
    const std::string out = siwx917_state_text(state);
    // Through a file beside it, so that a run stopped half way never leaves half a state.
    std::string temporary = path + ".part";
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(out.data(), (std::streamsize)out.size());
    file.close();
    std::error_code ec;
    if (!file || (std::filesystem::rename(temporary, path, ec), ec)) {
        *error = path + ": cannot be written";
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

bool siwx917_state_save_images(const Siwx917State& state, const std::string& dir) {
    for (const auto& [key, slot] : state.slots) {
        if (slot.bytes.empty())
            continue;
        std::string name =
            dir + "/" + siwx917_image_name(key.first) + "_" + std::to_string(key.second) + ".rps";
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(
            reinterpret_cast<const char*>(slot.bytes.data()), (std::streamsize)slot.bytes.size());
        if (!out)
            return false;
    }
    return true;
}

bool siwx917_state_load(Siwx917State* state, const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (!std::filesystem::exists(path)) {
            *state = {};
            return true;
        }
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream whole;
    whole << file.rdbuf();
    std::string why;
    if (!siwx917_state_parse(whole.str(), state, &why)) {
        *error = path + ": not a SiWx917 state file: " + why;
        return false;
    }
    return true;
}

bool siwx917_state_parse(const std::string& text, Siwx917State* state, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    Siwx917State read;
    size_t at = 0;
    auto line = [&](std::string* out) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        *out = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string header;
    if (!line(&header) || header != kMagic)
        return fail("no '" + std::string(kMagic) + "' header");
    for (std::string entry; at < text.size();) {
        if (!line(&entry))
            return fail("a line without its end");
        std::istringstream words(entry);
        std::string kind, name, slot_word, validity, size_word, extra;
        words >> kind >> name >> slot_word;
        Siwx917Image type;
        uint64_t slot = 0, size = 0;
        if (!image_of(name, &type) || !number_of(slot_word, kSiwx917Slots - 1, &slot))
            return fail("bad line '" + entry.substr(0, 60) + "'");
        if (kind == "installed" && !(words >> extra)) {
            read.installed[type] = (unsigned)slot;
            continue;
        }
        words >> validity >> size_word;
        if (kind != "slot" || (validity != "valid" && validity != "invalid") ||
            !number_of(size_word, kSiwx917SlotBytes, &size) || (words >> extra))
            return fail("bad line '" + entry.substr(0, 60) + "'");
        if (text.size() - at < size + 1 || text[at + size] != '\n')
            return fail("slot " + name + " " + slot_word + " is cut short");
        if (read.slots.count({type, (unsigned)slot}))
            return fail("slot " + name + " " + slot_word + " given twice");
        Siwx917Slot& s = read.slots[{type, (unsigned)slot}];
        s.bytes.assign(text.begin() + (ptrdiff_t)at, text.begin() + (ptrdiff_t)(at + size));
        s.valid = validity == "valid";
        at += size + 1;
    }
    *state = std::move(read);
    return true;
}

} // namespace sim
