#include "app/app_resources.h"

#include <QtGlobal>

// The resources live in static libraries, whose registration the linker
// would otherwise leave out.
static void registerResources() {
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(controls);
}

void initHalyardResources() {
    static const bool registered = (registerResources(), true);
    (void)registered;
}
