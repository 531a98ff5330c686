#pragma once
// Native X11 windows for wx child windows on GTK. A child window that GTK
// draws into its parent's window lies under every sibling that has an X
// window of its own (a video sink's surface, a window made native), and
// under siblings made after it, whatever Raise asks. A native one is stacked
// by the X server: Raise puts it above its siblings.
//
// GTK's functions are looked up in the process, which has loaded GTK with
// wx; where they are missing (not X11) nothing is done. UI thread only.

#include <cstdint>

class wxWindow;

namespace qvplat {

// Makes the window native and known to the X server (so that another
// connection may draw into it); its X11 id, or 0 where that cannot be done.
std::uintptr_t MakeNativeWindow(wxWindow& window);

// Waits until the X server has carried out what the toolkit asked of it.
void SyncDisplay();

} // namespace qvplat
