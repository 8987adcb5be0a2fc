#pragma once
// A map's terrain heights (map units, index z * width + x) with a count of its changes.
//
// Every write goes through a member (set, the element reference's assignment, assign, resize,
// replace and the assignments), and each raises `stamp()` by one; nothing hands out a pointer or
// a plain reference that can write. So a cache of something made from the heights of one object
// is still good while that object's stamp is the one it was made at. The stamp counts this
// object's own changes: a copy or an assignment never takes another object's stamp, and moving
// out of an object counts as a change of it.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::engine {

class TerrainHeights {
public:
    // What the non-const operator[] yields: reads the height, writes it through set().
    class Ref {
    public:
        operator std::int16_t() const { return owner_->values_[at_]; }
        Ref& operator=(std::int16_t v) {
            owner_->set(at_, v);
            return *this;
        }
        Ref(const Ref&) = default;
        Ref& operator=(const Ref& other) { return *this = static_cast<std::int16_t>(other); }

    private:
        friend class TerrainHeights;
        Ref(TerrainHeights* owner, std::size_t at) : owner_(owner), at_(at) {}
        TerrainHeights* owner_;
        std::size_t at_;
    };

    using value_type = std::int16_t;
    using const_iterator = std::vector<std::int16_t>::const_iterator;

    TerrainHeights() = default;
    TerrainHeights(const TerrainHeights& other) : values_(other.values_) {}
    TerrainHeights(TerrainHeights&& other) noexcept : values_(std::move(other.values_)) {
        other.values_.clear();
        ++other.stamp_;
    }
    TerrainHeights& operator=(const TerrainHeights& other) {
        if (this != &other) values_ = other.values_;
        ++stamp_;
        return *this;
    }
    TerrainHeights& operator=(TerrainHeights&& other) noexcept {
        if (this != &other) {
            values_ = std::move(other.values_);
            other.values_.clear();
            ++other.stamp_;
        }
        ++stamp_;
        return *this;
    }

    TerrainHeights& operator=(std::vector<std::int16_t> values) {
        replace(std::move(values));
        return *this;
    }

    std::size_t size() const { return values_.size(); }
    std::size_t capacity() const { return values_.capacity(); }
    bool empty() const { return values_.empty(); }
    std::int16_t operator[](std::size_t i) const { return values_[i]; }
    Ref operator[](std::size_t i) { return Ref(this, i); }
    const std::int16_t* data() const { return values_.data(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }
    operator const std::vector<std::int16_t>&() const { return values_; }

    void set(std::size_t i, std::int16_t v) {
        values_[i] = v;
        ++stamp_;
    }
    void assign(std::size_t n, std::int16_t v) {
        values_.assign(n, v);
        ++stamp_;
    }
    void resize(std::size_t n, std::int16_t v = 0) {
        values_.resize(n, v);
        ++stamp_;
    }
    void clear() {
        values_.clear();
        ++stamp_;
    }
    void replace(std::vector<std::int16_t> values) {
        values_ = std::move(values);
        ++stamp_;
    }
    // +1 per change of this object since it was made.
    std::uint64_t stamp() const { return stamp_; }

    friend bool operator==(const TerrainHeights& a, const TerrainHeights& b) { return a.values_ == b.values_; }
    friend bool operator==(const TerrainHeights& a, const std::vector<std::int16_t>& b) { return a.values_ == b; }

private:
    std::vector<std::int16_t> values_;
    std::uint64_t stamp_ = 0;
};

} // namespace vesk::engine
