#include "engine/logging/CTabularLogWriter.h"

CTabularLogWriter::~CTabularLogWriter() = default;
