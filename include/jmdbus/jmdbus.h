// The whole jmdbus public interface: control codes, GUIDs and every record.
#pragma once

#include "jmdbus_asio.h"
#include "jmdbus_async.h"
#include "jmdbus_config.h"
#include "jmdbus_ioctl.h"
#include "jmdbus_pdo.h"
#include "jmdbus_stream.h"
