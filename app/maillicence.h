// The licence text a mail's {Licence} placeholder gets: the one place that ties the mail
// templates to the licences.
#pragma once

#include "mail/template.h"

// The licence text of a registration, or none while the program cannot make licences
// (a template with {Licence} is then refused rather than sent without it).
TLicenceTextFunction MailLicenceText();
