#include "PluginFault.h"

// A plugin found but not loaded usually means no display: not the installation's fault.
PluginFault PlatformPluginFault(const QString& pluginName, bool pluginMissing) {
  return PluginFault{pluginMissing, pluginName, QString()};
}
