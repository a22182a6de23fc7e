/*
 * Builds, on first use, the fixed list of archive kinds, whose order is the order kinds are
 * written in, and finds a kind by its JSON Lines file name.
 */
#include "transfer/ArchiveKinds.h"

#include "transfer/RuleLines.h"
#include "transfer/ScreenshotLines.h"
#include "transfer/TableLines.h"
#include "transfer/VisitLines.h"

namespace ArchiveKinds {

using Column = TableShape::Column;
using Type = Column::Type;

const QList<const ArchiveKind *> &all()
{
    // Function-local statics, built once on the first call and kept for the life of the program,
    // so the pointers in the list stay valid.
    static const VisitLines visits;
    static const ScreenshotLines screenshots;
    // Each device's newest report of a profile wins, as when it reports.
    static const TableLines profiles(TableShape{QStringLiteral("browser-profiles.jsonl"),
                                                QStringLiteral("browser_profiles"),
                                                "browser_profiles",
                                                {{"device_id", Type::Text},
                                                 {"browser", Type::Text},
                                                 {"profile_dir", Type::TextOrEmpty},
                                                 {"display_name", Type::TextOrEmpty},
                                                 {"enabled", Type::Boolean},
                                                 {"reported_at", Type::Date}},
                                                {"device_id", "browser", "profile_dir"},
                                                "reported_at"});
    static const RuleLines rules;
    // The order of this list is the order all() gives to export, to import's counts and to
    // finish's checks.
    static const QList<const ArchiveKind *> list{&visits, &screenshots, &profiles, &rules};
    return list;
}

// Exact, case-sensitive match on the file name; nullptr for anything else, which ArchiveImport
// refuses as no part of an archive.
const ArchiveKind *byFileName(const QString &name)
{
    for (const ArchiveKind *kind : all()) {
        if (kind->fileName() == name)
            return kind;
    }
    return nullptr;
}

} // namespace ArchiveKinds
