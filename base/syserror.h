// The system's wording for an errno value; every other place calls this.
#pragma once

#include <QString>

QString SysErrorMessage(int error);
