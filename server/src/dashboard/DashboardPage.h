#pragma once

#include <QByteArray>

// The dashboard page, assembled once from the compiled-in web files.
namespace DashboardPage {

// The HTML with its stylesheet and script inlined. Its Content-Security-Policy
// admits exactly those two by hash, images and requests from the same origin,
// and nothing else: no other script can run even if some text slipped through
// as markup.
QByteArray html();

} // namespace DashboardPage
