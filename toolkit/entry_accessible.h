#pragma once

// What screen readers see of the entry's widget: editable text named "Message", with its
// text, cursor and selection, and the edits they may make.

namespace toolkit {

// Installs the factory that gives the entry's widget its accessible interface (once).
void installEntryAccessibility();

}  // namespace toolkit
