// Canonical domain names of site exceptions. Users type a bare domain or paste
// a web address; both become one lower-case ASCII name (IDNA labels in their
// "xn--" form), or a refusal with one of four Russian messages that the app
// shows as is.
#pragma once

#include <string>
#include <string_view>

#include "shared/error.h"

namespace qv {

inline constexpr char kDomainEmptyMessage[] = "укажите домен или адрес сайта";
inline constexpr char kDomainAddressMessage[] = "нужен адрес http(s) сайта без учётных данных";
inline constexpr char kDomainInvalidMessage[] = "неверное доменное имя";
inline constexpr char kDomainNotFullMessage[] = "нужен полный домен сайта";

// Input longer than this (after trimming) is refused before any parsing.
inline constexpr std::size_t kMaxDomainInputBytes = 512;
// Longest canonical name.
inline constexpr std::size_t kMaxDomainBytes = 253;

// One DNS label of a canonical name: ^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$,
// that is 1 to 63 lower-case letters, digits and hyphens, not beginning or
// ending with a hyphen.
bool domainLabel(std::string_view label);

// Turns a domain or a web address into its canonical domain, or gives one of
// the four messages above. Pure: no I/O, no global state beyond the shared
// (thread-safe) IDNA converter. Applied to its own output it returns the same.
Result<std::string> normalizeDomain(std::string_view input);

}  // namespace qv
