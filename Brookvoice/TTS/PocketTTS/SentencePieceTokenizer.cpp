/*
 * Reads a SentencePiece model from its protobuf bytes and turns text into token ids. Parsing
 * yields the pieces in file order, and the constructor indexes them by their composed code points,
 * so a piece's position is its id. Encoding marks the spaces, then searches for the split into
 * known pieces with the highest total score; if no split covers the whole text, it looks up single
 * code points instead. After construction, encoding just reads the index.
 */
#include "Brookvoice/TTS/PocketTTS/SentencePieceTokenizer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace SentencePieceProto {

const char* ParseError::what() const noexcept {
    switch (kind_) {
    case Kind::invalidData: return "The tokenizer model holds invalid data.";
    case Kind::unexpectedEnd: return "The tokenizer model ends unexpectedly.";
    case Kind::invalidUtf8: return "A tokenizer piece is not valid UTF-8.";
    }
    return "The tokenizer model cannot be read.";
}

// Takes seven bits per byte, lowest group first, until a byte has its top bit clear: 0xAC 0x02
// gives 44 + (2 << 7) = 300. `offset` ends behind the last byte read, and `count` is the end
// position, not a length.
std::uint64_t readVarint(std::string_view data, std::size_t& offset, std::size_t count) {
    std::uint64_t value = 0;
    for (int k = 0; k < 10; ++k) {
        if (offset >= count) throw ParseError(ParseError::Kind::unexpectedEnd);
        const auto byte = static_cast<std::uint8_t>(data[offset++]);
        // Nine bytes have filled bits 0 to 62, so the tenth can supply just bit 63 and must not
        // announce another byte.
        if (k == 9) {
            if (byte & 0x80) throw ParseError(ParseError::Kind::invalidData);
            value |= std::uint64_t(byte & 1) << 63;
            return value;
        }
        value |= std::uint64_t(byte & 0x7F) << (7 * k);
        if (!(byte & 0x80)) return value;
    }
    throw ParseError(ParseError::Kind::invalidData);
}

namespace {

// Skips one field of wire type `wire` ending before `end`, or hands a
// length-delimited field's range to `onBytes`.
template <class OnBytes>
void readField(std::string_view data, std::size_t& offset, std::size_t end, std::uint64_t wire, OnBytes&& onBytes) {
    switch (wire) {
    case 0: readVarint(data, offset, end); return;
    case 1:
        if (end - offset < 8) throw ParseError(ParseError::Kind::unexpectedEnd);
        offset += 8;
        return;
    case 2: {
        const std::uint64_t length = readVarint(data, offset, end);
        // Compares with the bytes left instead of adding to `offset`, so a huge length cannot wrap
        // around and pass.
        if (length > std::uint64_t(std::numeric_limits<std::int64_t>::max()) || length > end - offset)
            throw ParseError(ParseError::Kind::unexpectedEnd);
        const std::size_t recordEnd = offset + std::size_t(length);
        onBytes(offset, recordEnd);
        offset = recordEnd;
        return;
    }
    case 5:
        if (end - offset < 4) throw ParseError(ParseError::Kind::unexpectedEnd);
        offset += 4;
        return;
    default: throw ParseError(ParseError::Kind::invalidData);
    }
}

// Field 1 is the text and field 2 the score; others are skipped, and a repeated field overwrites
// the earlier value. Absent fields keep the defaults of Piece.
Piece parsePiece(std::string_view data, std::size_t start, std::size_t end) {
    Piece piece;
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t tag = readVarint(data, offset, end);
        const std::uint64_t wire = tag & 7, field = tag >> 3;
        if (field == 2 && wire == 5) {
            if (end - offset < 4) throw ParseError(ParseError::Kind::unexpectedEnd);
            std::uint32_t bits = 0;
            // Assembles the little-endian value byte by byte, so the result does not depend on the
            // machine's byte order.
            for (int i = 0; i < 4; ++i) bits |= std::uint32_t(static_cast<std::uint8_t>(data[offset + i])) << (8 * i);
            piece.score = std::bit_cast<float>(bits);
            offset += 4;
            continue;
        }
        readField(data, offset, end, wire, [&](std::size_t from, std::size_t to) {
            if (field != 1) return;
            const std::string_view bytes = data.substr(from, to - from);
            if (!text::isValidUtf8(bytes)) throw ParseError(ParseError::Kind::invalidUtf8);
            piece.piece = std::string(bytes);
        });
    }
    return piece;
}

}  // namespace

std::vector<Piece> parse(std::string_view data) {
    std::vector<Piece> pieces;
    std::size_t offset = 0;
    while (offset < data.size()) {
        const std::uint64_t tag = readVarint(data, offset, data.size());
        readField(data, offset, data.size(), tag & 7, [&](std::size_t from, std::size_t to) {
            // Records that are not pieces are stepped over by readField, so they do not shift the
            // ids.
            if ((tag >> 3) == 1) pieces.push_back(parsePiece(data, from, to));
        });
    }
    return pieces;
}

}  // namespace SentencePieceProto

namespace {
constexpr char32_t marker = U'\u2581';
}

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        // Two pieces with the same composed form share a key, and the later id wins.
        pieceToId_[text::codePoints(text::composed(pieces_[i].piece))] = std::int64_t(i);
        // Measured on the piece as stored, not on its key: "e" plus a combining accent counts 2
        // although the key has one code point. This lets the search try the longer spelling too.
        maxPieceLength_ = std::max<std::int64_t>(maxPieceLength_, std::int64_t(text::codePoints(pieces_[i].piece).size()));
    }
}

// Returns null when nothing matches. The pointer leads into pieceToId_, so it holds just as long
// as that entry does.
const std::int64_t* SentencePieceTokenizer::find(const std::u32string& key) const {
    auto it = pieceToId_.find(key);
    if (it == pieceToId_.end()) {
        // Keys are canonical composed; compose the candidate when it may differ.
        const std::u32string composedKey = text::codePoints(text::composed(text::utf8(key)));
        if (composedKey == key) return nullptr;
        it = pieceToId_.find(composedKey);
        if (it == pieceToId_.end()) return nullptr;
    }
    return &it->second;
}

// The text gets a marker in front and one for each plain space, so "hi you" is searched as marker,
// "hi", marker, "you". Other white space is left as it is.
std::vector<std::int64_t> SentencePieceTokenizer::encode(std::string_view textIn) const {
    if (textIn.empty()) return {};
    std::u32string marked(1, marker);
    for (char32_t c : text::codePoints(textIn)) marked.push_back(c == U' ' ? marker : c);
    return viterbiDecode(marked);
}

// best[i] is the highest score for splitting the first i code points, and back[i] holds the last
// piece of that split and where it starts. With scores "a" -1, "b" -1.5 and "ab" -2, the string
// "ab" keeps the single piece, since -2 beats -2.5.
std::vector<std::int64_t> SentencePieceTokenizer::viterbiDecode(const std::u32string& s) const {
    const std::size_t n = s.size();
    if (n == 0) return {};
    const float negInf = -std::numeric_limits<float>::infinity();
    std::vector<float> best(n + 1, negInf);
    std::vector<std::pair<std::int64_t, std::size_t>> back(n + 1, {0, 0});
    best[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // No sequence of pieces ends at this position, so none can continue from it.
        if (best[i] == negInf || std::isnan(best[i])) continue;
        const std::size_t longest = std::min<std::size_t>(std::size_t(std::max<std::int64_t>(maxPieceLength_, 0)), n - i);
        for (std::size_t L = 1; L <= longest; ++L) {
            const std::int64_t* id = find(s.substr(i, L));
            if (!id) continue;
            const float candidate = pieces_[std::size_t(*id)].score + best[i];
            // The strict comparison keeps the first candidate on a tie, which is the one with the
            // earlier start and so the longer last piece.
            if (candidate > best[i + L]) {
                best[i + L] = candidate;
                back[i + L] = {*id, i};
            }
        }
    }
    // One code point that no piece covers is enough to make the end unreachable, and then the
    // whole text takes the fallback.
    if (best[n] == negInf || std::isnan(best[n])) return fallbackEncode(s);
    std::vector<std::int64_t> ids;
    std::size_t p = n;
    while (p > 0) {
        ids.push_back(back[p].first);
        // Pieces have at least one code point, so p shrinks on each step and reaches 0. The ids
        // are gathered from the end, hence the reversal below.
        p = back[p].second;
    }
    return {ids.rbegin(), ids.rend()};
}

// Gives one id per code point that is a piece by itself; the others are dropped, so the result can
// be shorter than the text or empty.
std::vector<std::int64_t> SentencePieceTokenizer::fallbackEncode(const std::u32string& scalars) const {
    std::vector<std::int64_t> ids;
    for (char32_t c : scalars)
        if (const std::int64_t* id = find(std::u32string(1, c))) ids.push_back(*id);
    return ids;
}

}  // namespace brookvoice
