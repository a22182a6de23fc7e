#pragma once

#include <QString>

// Reported by --version and in the dashboard's footer.
QString serverVersion();
