// The control module: its four exports and its registration.
#include <map>
#include <string>

#include "plat/com_create.h"
#include "plat/com_registry.h"
#include "quenlark_ctrl.h"

// Lets a COM host load, register and unload the control. Both registration exports run one routine
// that applies a registry script and then the matching type library step, while the other two
// exports answer from the control's lock count and its class factory. The exports have C linkage
// so that a loader finds them by their plain names.
#define QUENLARK_EXPORT extern "C" __attribute__((visibility("default")))

namespace quenlark {
namespace {

// The registry script; %MODULE% is the module's absolute path.
constexpr const char* kRegistryScript = R"(HKCR
{
	QuenlarkCam.QuenlarkCtrl.1 = s 'QuenlarkCtrl Class'
	{
		CLSID = s '%CLSID%'
	}
	QuenlarkCam.QuenlarkCtrl = s 'QuenlarkCtrl Class'
	{
		CLSID = s '%CLSID%'
		CurVer = s 'QuenlarkCam.QuenlarkCtrl.1'
	}
	NoRemove CLSID
	{
		ForceRemove %CLSID% = s 'QuenlarkCtrl Class'
		{
			ProgID = s 'QuenlarkCam.QuenlarkCtrl.1'
			VersionIndependentProgID = s 'QuenlarkCam.QuenlarkCtrl'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			ForceRemove 'Insertable'
			ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 102'
			'MiscStatus' = s '0'
			{
				'1' = s '131473'
			}
			'TypeLib' = s '%LIBID%'
			'Version' = s '1.0'
		}
	}
}
)";

// The calls below pass this array's length as a literal 2, so a new entry must change both.
const plat::TypeLibInterface kInterfaces[] = {{IID_IQuenlarkCtrl, "IQuenlarkCtrl"},
                                              {DIID__IQuenlarkCtrlEvents, "_IQuenlarkCtrlEvents"}};

HRESULT UpdateRegistration(bool do_register) {
  // The address of a function in this module identifies the module itself, not the host process
  // that loaded it.
  const std::string module = plat::ModulePathOf(reinterpret_cast<const void*>(&UpdateRegistration));
  if (module.empty()) return E_UNEXPECTED;
  // Removal needs the same values, since the script's key names contain the CLSID.
  const std::map<std::string, std::string> replacements{{"MODULE", module},
                                                        {"CLSID", plat::GuidToString(CLSID_QuenlarkCtrl)},
                                                        {"LIBID", plat::GuidToString(LIBID_QUENLARKLib)}};
  HRESULT hr = plat::UpdateRegistry(plat::RegistryPath(), [&](plat::RegistryStore& store) {
    return plat::RunRegistryScript(store, kRegistryScript, do_register, replacements);
  });
  // A registry failure leaves the type library entry untouched; a failure after this point does
  // not undo the script.
  if (FAILED(hr)) return hr;
  if (do_register)
    return plat::RegisterTypeLibEntry(LIBID_QUENLARKLib, "1.0", "QUENLARKLib", module, kInterfaces, 2);
  return plat::UnregisterTypeLibEntry(LIBID_QUENLARKLib, kInterfaces, 2);
}

}  // namespace
}  // namespace quenlark

QUENLARK_EXPORT plat::HRESULT DllCanUnloadNow() {
  // S_FALSE also passes SUCCEEDED, so a caller must compare with S_OK.
  return quenlark::CQuenlarkCtrl::Module().LockCount() == 0 ? plat::S_OK : plat::S_FALSE;
}

QUENLARK_EXPORT plat::HRESULT DllGetClassObject(plat::REFCLSID clsid, plat::REFIID riid, void** ppv) {
  return plat::ClassFactory<quenlark::CQuenlarkCtrl>::Get(clsid, quenlark::CLSID_QuenlarkCtrl, riid, ppv);
}

QUENLARK_EXPORT plat::HRESULT DllRegisterServer() { return quenlark::UpdateRegistration(true); }

QUENLARK_EXPORT plat::HRESULT DllUnregisterServer() { return quenlark::UpdateRegistration(false); }
