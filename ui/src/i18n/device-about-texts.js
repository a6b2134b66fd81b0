// The device-about dialog's texts, Turkish and English.
export const DEVICE_ABOUT_COPY = {
  tr: {
    identity: 'CİHAZ KİMLİĞİ', kavo: 'VELKO KAVO', model: 'Model', connection: 'Bağlantı', serial: 'Seri numarası',
    firmware: 'Firmware', hardware: 'Donanım revizyonu', calibration: 'Kalibrasyon durumu', registration: 'Kayıt durumu',
    purchase: 'Garanti başlangıç tarihi', warranty: 'Garanti durumu', warrantyEnd: 'Garanti bitişi',
    connected: 'USB üzerinden bağlı', disconnected: 'Cihaz bağlı değil', valid: 'Hazır', required: 'Yeniden kalibre edilmeli',
    unavailable: 'Okunamadı', noSerial: "Firmware'de tanımlı değil", signedOut: 'Oturum açılmadı',
    signInRequired: 'Oturum açarak doğrulayın', notRegistered: 'Bu hesapta kayıtlı değil', registered: 'Hesaba kayıtlı',
    cachedRegistration: 'Son doğrulanan Kavo kaydı', noAccountData: 'Kayıt bulunmuyor',
    warrantyPending: 'Garanti başlangıcı henüz kaydedilmedi',
    warrantyHelp: "Gösterilen tarihler Velko Kavo'da son doğrulanan kayda dayanır. Kesin kapsam; satış kanalı, teslimat belgesi, bireysel veya ticari kullanım ve geçerli garanti koşullarına göre servis incelemesinde doğrulanır.",
    kavoAction: "Velko Kavo'ı Aç", supportAction: 'Destek Merkezi',
  },
  en: {
    identity: 'DEVICE IDENTITY', kavo: 'VELKO KAVO', model: 'Model', connection: 'Connection', serial: 'Serial number',
    firmware: 'Firmware', hardware: 'Hardware revision', calibration: 'Calibration status', registration: 'Registration status',
    purchase: 'Warranty start date', warranty: 'Warranty status', warrantyEnd: 'Warranty end date',
    connected: 'Connected via USB', disconnected: 'Device not connected', valid: 'Ready', required: 'Recalibration required',
    unavailable: 'Unavailable', noSerial: 'Not provisioned in firmware', signedOut: 'Signed out',
    signInRequired: 'Sign in to verify', notRegistered: 'Not registered to this account', registered: 'Registered to account',
    cachedRegistration: 'Last verified Kavo record', noAccountData: 'Not in account record',
    warrantyPending: 'Warranty start has not been recorded yet',
    warrantyHelp: 'Dates are based on the last verified Velko Kavo record. Final coverage is confirmed during service review according to the sales channel, delivery evidence, personal or commercial use, and the applicable warranty terms.',
    kavoAction: 'Open Velko Kavo', supportAction: 'Support Center',
  },
};
