#include "platform/ui/wx/wxnative.h"

#include <wx/window.h>

#include <dlfcn.h>

namespace qvplat {

std::uintptr_t MakeNativeWindow(wxWindow& window)
{
    using WidgetFn = void (*)(void*);
    using GetFn = void* (*)(void*);
    using EnsureNativeFn = int (*)(void*);
    using XidFn = unsigned long (*)(void*);
    static const auto realize =
        reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_realize"));
    static const auto getWindow =
        reinterpret_cast<GetFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto ensureNative =
        reinterpret_cast<EnsureNativeFn>(dlsym(RTLD_DEFAULT, "gdk_window_ensure_native"));
    static const auto xid = reinterpret_cast<XidFn>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    static const auto getDisplay =
        reinterpret_cast<GetFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_display"));
    static const auto sync = reinterpret_cast<WidgetFn>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    void* widget = window.GetHandle();
    if (realize == nullptr || getWindow == nullptr || ensureNative == nullptr || xid == nullptr ||
        getDisplay == nullptr || sync == nullptr || widget == nullptr) {
        return 0;
    }
    realize(widget);
    void* gdkWindow = getWindow(widget);
    if (gdkWindow == nullptr || ensureNative(gdkWindow) == 0) {
        return 0;
    }
    const std::uintptr_t id = xid(gdkWindow);
    // The window exists on the server before anyone else is told its id.
    sync(getDisplay(gdkWindow));
    return id;
}

void SyncDisplay()
{
    using GetFn = void* (*)();
    using SyncFn = void (*)(void*);
    static const auto display =
        reinterpret_cast<GetFn>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto sync = reinterpret_cast<SyncFn>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    if (display != nullptr && sync != nullptr) {
        if (void* current = display()) {
            sync(current);
        }
    }
}

} // namespace qvplat
