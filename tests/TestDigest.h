// The SHA-256 of a test's bytes, by the hash the program itself uses, for
// the seals the tests make and check.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Sha256.h"

namespace pagewell::machines {

inline Sha256Digest DigestOf(const std::string& content) {
    std::unique_ptr<Sha256> hash;
    Sha256Digest digest{};
    if (NewSha256(hash) != 0 || hash->Add(content.data(), content.size()) != 0 || hash->Finish(digest) != 0)
        ADD_FAILURE() << "no SHA-256 of " << content.size() << " bytes";
    return digest;
}

}  // namespace pagewell::machines
