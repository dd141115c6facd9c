// What a record's read gives: the record, or why the bytes are not one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace records {

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    static Result failure(std::string error) {
        Result r;
        r.error_ = std::move(error);
        return r;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    // Empty when ok().
    const std::string& error() const { return error_; }

private:
    Result() = default;
    std::optional<T> value_;
    std::string error_;
};

// "strh: 48 bytes, needs 56"
std::string tooShort(const char* record, size_t have, size_t need);

}  // namespace records
