#pragma once
// Whether Vesk starts when the user logs in.
namespace scribwell {
enum class LoginItemState { enabled, notRegistered, needsApproval, unavailable };
}
