#pragma once

#include <QString>

// What names an archive file as Halvest's, and which form of it this
// service writes and reads.
namespace ArchiveFormat {

inline constexpr auto kName = "halvest-archive";
inline constexpr int kVersion = 1;
inline const QString kManifest = QStringLiteral("manifest.json");
inline const QString kImagesFolder = QStringLiteral("images/");

} // namespace ArchiveFormat
