#include "PluginFault.h"

// There is no display to miss on Windows: a platform plugin that fails is always the
// installation's, and Qt names a plugin it found but could not load only at a log level that
// is off.
PluginFault PlatformPluginFault(const QString& pluginName, bool) {
  const QString plugin = pluginName.isEmpty() ? QStringLiteral("windows") : pluginName;
  return PluginFault{true, plugin,
                     QStringLiteral(" (platforms\\q%1.dll beside the program)").arg(plugin)};
}
