#pragma once
// The phone's devices in the page: the browser's geolocation as the position
// source, URLs handed to the browser (tel: reaches the dialler, http(s) opens
// a new tab), the page's visibility as the application's state, and the
// browser's push subscription as the registration for remote notifications.
// Outside a page (node) there are none, and the application runs as it does
// headless.

namespace display {

class PhoneHost;

void installBrowserDevices(PhoneHost& host);

} // namespace display
