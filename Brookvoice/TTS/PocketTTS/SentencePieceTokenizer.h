#pragma once
// A unigram tokenizer over a SentencePiece model file, read by a small
// reader of the file's few fields we need (no protocol-buffer library), and
// a Viterbi search over the piece scores.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brookvoice {

namespace SentencePieceProto {

struct Piece {
    std::string piece;
    float score = 0.0f;
};

class ParseError : public std::exception {
public:
    enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };
    explicit ParseError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

// The piece records (field 1) of a serialised model, in file order.
std::vector<Piece> parse(std::string_view data);
// One base-128 varint at `offset` (advanced), not reading at or past `count`.
std::uint64_t readVarint(std::string_view data, std::size_t& offset, std::size_t count);

}  // namespace SentencePieceProto

class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError.
    explicit SentencePieceTokenizer(std::string_view modelData);
    SentencePieceTokenizer() = default;

    // Piece ids of a text; never fails. What no piece covers is dropped.
    std::vector<std::int64_t> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    std::int64_t maxPieceLength() const { return maxPieceLength_; }

private:
    std::vector<std::int64_t> viterbiDecode(const std::u32string& marked) const;
    std::vector<std::int64_t> fallbackEncode(const std::u32string& scalars) const;
    const std::int64_t* find(const std::u32string& key) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    // Keyed by the piece's canonical composed form, so a decomposed letter
    // finds the precomposed piece.
    std::unordered_map<std::u32string, std::int64_t> pieceToId_;
    std::int64_t maxPieceLength_ = 0;
};

}  // namespace brookvoice
