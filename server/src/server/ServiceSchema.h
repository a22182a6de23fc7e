#pragma once

#include "storage/Migrations.h"

// Every table of the archive, from the parts of the service that own them.
// The order is the order each version's steps run in.
QList<SchemaSteps> serviceSchema();
