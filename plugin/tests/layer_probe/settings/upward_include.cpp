#include "families/px/px_device.h" // refused: settings may not include a family
