#pragma once
// Failures as the user reads them. A network failure is said by what it
// means ("There is no connection to the internet."), never by the address
// it was sent to or the transfer library's own text; those stay in the logs.
// Only a failure at an address the user typed asks them to check it.
#include <exception>
#include <string>

#include "platform/net/HttpClient.h"

namespace scribwell::ErrorWords {

// Whose address a request went to: the program's own (a model hub, a
// service it knows) or one the user typed (a mirror, a local server).
enum class Address { ours, typed };

// The sentence for one of the HTTP layer's error codes, in the interface language.
std::string forUrlError(platform::UrlErrorCode code, Address address = Address::ours);

// The sentence for a failure: a network failure by its code, any other by
// its own text.
std::string of(const std::exception_ptr& error, Address address = Address::ours);

}  // namespace scribwell::ErrorWords
