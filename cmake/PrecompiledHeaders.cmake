# Qt's own headers make up most of what every file compiles, tests above all:
# they are parsed once, into halvest_common's precompiled header, and every
# other target of the build reuses it.
#
# GCC takes a precompiled header only when the flags that shape it are the
# same (-fPIC, -std, -fcoroutines, the sanitizers: global here) and no macro
# it looked at is defined otherwise. Qt Test looks at QT_GUI_LIB and
# QT_TESTCASE_BUILDDIR, which differ from test to test, so only Qt Core and
# the standard library are in it. A target it does not fit still builds,
# only without it.
target_precompile_headers(halvest_common PRIVATE
  <algorithm>
  <chrono>
  <functional>
  <memory>
  <optional>
  <vector>
  <QByteArray>
  <QCryptographicHash>
  <QDateTime>
  <QDebug>
  <QDir>
  <QFile>
  <QFileInfo>
  <QHash>
  <QJsonArray>
  <QJsonDocument>
  <QJsonObject>
  <QList>
  <QMap>
  <QObject>
  <QPointer>
  <QProcess>
  <QRegularExpression>
  <QSet>
  <QStandardPaths>
  <QString>
  <QStringList>
  <QTemporaryDir>
  <QTimer>
  <QTimeZone>
  <QUrl>
  <QUrlQuery>
  <QVariant>
)

# Every target compiled in this folder and below it, so targets added later
# (a test, a benchmark) reuse the header without a line of their own.
function(halvest_reuse_precompiled_header directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target STREQUAL "halvest_common" OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM halvest_common)
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    halvest_reuse_precompiled_header(${subdirectory})
  endforeach()
endfunction()
halvest_reuse_precompiled_header(${PROJECT_SOURCE_DIR})
