#include "server/ServiceSchema.h"

#include "auth/FormNonces.h"
#include "auth/MagicLinkStore.h"
#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "storage/Storage.h"

QList<SchemaSteps> serviceSchema()
{
    return {Storage::schema(), TokenStore::schema(), SessionStore::schema(), MagicLinkStore::schema(),
            FormNonces::schema()};
}
