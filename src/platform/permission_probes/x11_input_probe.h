#pragma once

namespace velmora {

// Whether keys can be observed and typed on this display: the X display opens and offers
// the RECORD and XTEST extensions. It takes a round trip to the X server; call it off the
// GUI thread.
bool x11KeyboardAccessAvailable();

} // namespace velmora
