#pragma once
// The small "Beta" tag beside the brand mark.
class QWidget;

namespace scribwell {

// The application's plan; it carries nothing yet and every plan shows the
// same tag.
struct AppPlan {};

QWidget* planTag(const AppPlan& plan, QWidget* parent = nullptr);

}  // namespace scribwell
