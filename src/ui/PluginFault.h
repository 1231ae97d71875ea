#pragma once

#include <QString>

// What Qt's fatal start-up message means on this platform, for the report of a failed start.
struct PluginFault {
  // The program's installation is incomplete (rather than no display being reachable).
  bool InstallationAtFault = false;
  // The platform plugin to name, and its file where the platform puts it beside the program.
  QString Plugin;
  QString File;
};

// pluginName is the plugin Qt named while starting (possibly none), pluginMissing whether Qt
// found no file for it. One implementation per platform.
PluginFault PlatformPluginFault(const QString& pluginName, bool pluginMissing);
