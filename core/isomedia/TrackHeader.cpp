#include "core/isomedia/TrackHeader.h"

#include "core/codec/Language.h"
#include "core/isomedia/BoxWalker.h"
#include "core/isomedia/IsoFile.h"

namespace isomedia {
namespace {

constexpr uint16_t kFirstIsoLanguage = 0x400;  // below it: a Macintosh language code

// The length of the longest prefix of text (at most limit bytes) that is whole UTF-8
// characters, or SIZE_MAX when text holds bytes that are not UTF-8 at all.
size_t utf8Prefix(const std::string& text, size_t limit) {
    size_t i = 0;
    size_t whole = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) {
            return SIZE_MAX;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
                return SIZE_MAX;
            }
        }
        if (lead < 0x20 || lead == 0x7F) {
            return SIZE_MAX;  // control characters have no place in a name
        }
        i += length;
        if (i <= limit) {
            whole = i;
        }
    }
    return whole;
}

// Text up to its first NUL, without surrounding spaces, bounded to whole characters;
// empty when it is not UTF-8 text.
std::string cleanName(const uint8_t* data, size_t size) {
    size_t end = 0;
    while (end < size && data[end] != 0) {
        ++end;
    }
    std::string text(reinterpret_cast<const char*>(data), end);
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    const size_t prefix = utf8Prefix(text, IsoTrack::kMaxNameBytes);
    return prefix == SIZE_MAX ? "" : text.substr(0, prefix);
}

bool containsIgnoringCase(const std::string& text, const char* word) {
    for (size_t at = 0; at < text.size(); ++at) {
        size_t k = 0;
        while (word[k] != 0 && at + k < text.size() && (text[at + k] | 0x20) == (word[k] | 0x20)) {
            ++k;
        }
        if (word[k] == 0) {
            return true;
        }
    }
    return false;
}

bool isGenericHandlerName(const std::string& name) {
    return containsIgnoringCase(name, "handler") || name.rfind("Core Media", 0) == 0 ||
           name.rfind("ISO Media", 0) == 0;
}

}  // namespace

bool parseTrackHeader(ByteReader tkhd, IsoTrack& track) {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint64_t unused = 0;
    if (!readVersion(tkhd, version, flags) || !readSized(tkhd, version, unused) ||
        !readSized(tkhd, version, unused) || !tkhd.readU32(track.trackId)) {
        return false;
    }
    track.enabled = (flags & 1U) != 0;
    // reserved(32) duration reserved(64) layer(16) alternate_group(16) volume(16)
    // reserved(16) matrix(9 x 32) width(32) height(32)
    uint32_t reserved = 0;
    uint16_t layer = 0;
    if (!tkhd.readU32(reserved) || !readSized(tkhd, version, unused) || !tkhd.skip(8) ||
        !tkhd.readU16(layer) || !tkhd.readU16(track.alternateGroup) || !tkhd.skip(4)) {
        return true;
    }
    int32_t matrix[9] = {};
    for (int32_t& value : matrix) {
        uint32_t raw = 0;
        if (!tkhd.readU32(raw)) {
            return true;
        }
        value = static_cast<int32_t>(raw);
    }
    track.irregularMatrix = !rotationOfMatrix(matrix, track.rotation);
    if (track.irregularMatrix) {
        track.rotation = 0;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (tkhd.readU32(width) && tkhd.readU32(height)) {
        track.displayWidth = (width + 0x8000) >> 16;
        track.displayHeight = (height + 0x8000) >> 16;
    }
    return true;
}

bool rotationOfMatrix(const int32_t matrix[9], uint16_t& degrees) {
    const int32_t a = matrix[0], b = matrix[1], u = matrix[2];
    const int32_t c = matrix[3], d = matrix[4], v = matrix[5];
    if (u != 0 || v != 0) {
        return false;
    }
    if (a == 0 && b == 0 && c == 0 && d == 0) {
        degrees = 0;  // no matrix written at all: nothing to turn
        return true;
    }
    // Point (p, q) goes to (a p + c q, b p + d q); on a screen whose q grows downwards,
    // b > 0 = -c takes the right-hand side down: a quarter turn clockwise.
    if (b == 0 && c == 0 && a == d) {
        degrees = a > 0 ? 0 : 180;
        return true;
    }
    if (a == 0 && d == 0 && b == -c && b != 0) {
        degrees = b > 0 ? 90 : 270;
        return true;
    }
    return false;
}

void setLanguage(uint16_t packed, IsoTrack& track) {
    if (packed < kFirstIsoLanguage) {
        const std::string code = codec::iso639OfMacCode(packed);
        track.language = code.empty() ? "und" : code;
        track.languageTag = codec::languageTagOfMacCode(packed);
        return;
    }
    std::string code;
    for (int shift = 10; shift >= 0; shift -= 5) {
        const char letter = static_cast<char>(((packed >> shift) & 0x1F) + 0x60);
        if (letter < 'a' || letter > 'z') {
            code = "und";
            break;
        }
        code.push_back(letter);
    }
    track.language = code;
    track.languageTag = codec::languageTagOfIso639(code);
}

std::string userDataName(ByteReader udta) {
    std::string name;
    std::string quickTimeName;
    (void)forEachBox(udta, [&](uint32_t type, ByteReader box) {
        if (type == fourCC("name") && name.empty()) {
            name = cleanName(box.current(), box.remaining());
        } else if (type == 0xA96E616D && quickTimeName.empty()) {  // '©nam'
            uint16_t length = 0;
            uint16_t language = 0;
            if (box.readU16(length) && box.readU16(language) && length <= box.remaining()) {
                quickTimeName = cleanName(box.current(), length);
            }
        }
        return true;
    });
    return name.empty() ? quickTimeName : name;
}

std::string handlerName(ByteReader rest) {
    const uint8_t* data = rest.current();
    size_t size = rest.remaining();
    // QuickTime writes a Pascal string: a length byte, then that many characters.
    if (size > 0 && data[0] < 0x20 && size_t{data[0]} + 1 <= size) {
        size = data[0];
        ++data;
    }
    std::string name = cleanName(data, size);
    return isGenericHandlerName(name) ? "" : name;
}

}  // namespace isomedia
