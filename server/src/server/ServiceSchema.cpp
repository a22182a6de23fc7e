/*
 * Lists each table-owning part's schema steps in the order the migrations run them: accounts
 * first, then the archive, the sign-in stores, rules, retention, titles and search vocabulary.
 */
#include "server/ServiceSchema.h"

#include "auth/AccountStore.h"
#include "auth/FormNonces.h"
#include "auth/MagicLinkStore.h"
#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "storage/Storage.h"
#include "storage/tables/NeverKeepRules.h"
#include "storage/tables/RetentionSettings.h"
#include "storage/TitlePass.h"
#include "storage/search/SearchVocabulary.h"

QList<SchemaSteps> serviceSchema()
{
    // The accounts come first: the other tables' rows point at them.
    return {AccountStore::schema(), Storage::schema(), TokenStore::schema(), SessionStore::schema(), MagicLinkStore::schema(),
            FormNonces::schema(), NeverKeepRules::schema(), RetentionSettings::schema(), TitlePass::schema(),
            SearchVocabulary::schema()};
}
