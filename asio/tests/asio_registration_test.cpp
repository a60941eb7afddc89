#include "asio_fixture.h"
