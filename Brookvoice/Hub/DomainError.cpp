/*
 * Fixes the error's text at construction: the given description, or one made from domain and code.
 */
#include "Brookvoice/Hub/DomainError.h"

namespace brookvoice {
namespace {

std::string defaultDescription(const std::string& domain, int code) {
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

}  // namespace

// The base is initialized before the members, so domain is still intact when the default text
// reads it.
DomainError::DomainError(std::string domain, int code, std::string description,
                         std::shared_ptr<const DomainError> underlying)
    : std::runtime_error(description.empty() ? defaultDescription(domain, code) : description),
      domain_(std::move(domain)),
      code_(code),
      underlying_(std::move(underlying)) {}

DomainError DomainError::http(int status) { return DomainError(httpDomain, status); }

}  // namespace brookvoice
