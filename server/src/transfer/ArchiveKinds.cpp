#include "transfer/ArchiveKinds.h"

#include "transfer/BrowserProfileLines.h"
#include "transfer/ScreenshotLines.h"
#include "transfer/VisitLines.h"

namespace ArchiveKinds {

const QList<const ArchiveKind *> &all()
{
    static const VisitLines visits;
    static const ScreenshotLines screenshots;
    static const BrowserProfileLines profiles;
    static const QList<const ArchiveKind *> list{&visits, &screenshots, &profiles};
    return list;
}

const ArchiveKind *byFileName(const QString &name)
{
    for (const ArchiveKind *kind : all()) {
        if (kind->fileName() == name)
            return kind;
    }
    return nullptr;
}

} // namespace ArchiveKinds
