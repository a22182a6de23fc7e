#include "server/ServiceSchema.h"

#include "auth/AccountStore.h"
#include "auth/FormNonces.h"
#include "auth/MagicLinkStore.h"
#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "storage/Storage.h"
#include "storage/search/SearchVocabulary.h"

QList<SchemaSteps> serviceSchema()
{
    // The accounts come first: the other tables' rows point at them.
    return {AccountStore::schema(), Storage::schema(), TokenStore::schema(), SessionStore::schema(), MagicLinkStore::schema(),
            FormNonces::schema(), SearchVocabulary::schema()};
}
