#include "app/shell/TandrelApp.h"

int main(int argc, char** argv) {
    return tandrel::TandrelApp::run(argc, argv);
}
