// Addresses of the entries of a list that an address answered: a reference
// resolved against the list's own address (RFC 3986), and the bytes no
// address may hold written as %XX.
#pragma once

#include <string>
#include <string_view>

// The target of `reference` resolved against the absolute address `base`
// by RFC 3986's reference resolution (section 5.2, strict: a reference with
// a scheme is taken whole), its dot segments removed and the fragment of
// the reference kept.
std::string resolveUrlReference(std::string_view base, std::string_view reference);

// `text` with every byte that an address cannot hold as it is (controls,
// space, bytes above 127, and " < > \ ^ ` { | }) written as %XX (upper-case
// hex); '%' and every reserved character stay as they are.
std::string percentEncodedUrl(std::string_view text);
