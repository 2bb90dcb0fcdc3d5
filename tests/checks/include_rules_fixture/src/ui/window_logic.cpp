// Window logic is core: no toolkit here.
#include <QPainter>
