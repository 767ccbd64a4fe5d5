#include "app/maillicence.h"

TLicenceTextFunction MailLicenceText() { return {}; }
