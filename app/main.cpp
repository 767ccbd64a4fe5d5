// The program: the application object, the registration window as its main window, and
// the message loop until that window has closed.
#include "app/uRegDB.h"
#include "widgets/forms.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
