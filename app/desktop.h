// The program as the desktop knows it: its icon on every window, and the desktop entry
// that names it.
#pragma once

// The desktop entry's name, which is also the icon's and the AppStream metadata's.
inline constexpr const char* DesktopId = "org.quillmar.Quillmar";

// The window's class (WM_CLASS on X11), which the desktop entry's StartupWMClass names.
inline constexpr const char* WindowClass = "Quillmar";

// Gives the running application (made already) the program's icon, window class and desktop
// entry name.
void UseDesktopIdentity();
